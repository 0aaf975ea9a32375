#include "common/flatlog/FLogEvent.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using testing::ElementsAre;
using testing::Pair;

const ptime kTime(date(2022, 5, 6));

TEST(FLogEventTest, TypeAndClone) {
    FLogEvent event;
    event.text = "entry";
    event.fields["a"] = FieldValue(Value(1), 0, 1);
    event.id = 12;
    EXPECT_EQ(event.GetType(), EventTypeId::FLogEvent);
    const std::shared_ptr<Event> clone = event.Clone();
    EXPECT_EQ(clone->GetType(), EventTypeId::FLogEvent);
    EXPECT_EQ(clone->text, "entry");
    EXPECT_EQ(clone->fields, event.fields);
    EXPECT_EQ(clone->id, 0);
}

TEST(FLogEventTest, FlatRecord) {
    FLogEvent event;
    event.text = "host1 app: 42 done";
    event.fields["appname"] = FieldValue(Value("app"), 6, 3);
    event.fields["count"] = FieldValue(Value(42), 11, 2);
    event.fields["hostname"] = FieldValue(Value("h\xC3\xA9st"));
    event.fields["past_end"] = FieldValue(Value(), 15, 4);
    event.fields["slice"] = FieldValue(Value(), 14, 4);
    event.fields["timestamp"] = FieldValue(Value(kTime));
    event.fields["unsliced"] = FieldValue(Value());
    event.fields["zero_length"] = FieldValue(Value(), 3, 0);

    FLogMsg record;
    event.ConvertToFLogMsg(record);
    EXPECT_EQ(record.facility, 1);
    EXPECT_EQ(record.severity, 6);
    EXPECT_EQ(record.text, event.text);
    EXPECT_EQ(record.timestamp, kTime);
    EXPECT_EQ(record.hostname, "h\xE9st");  // one byte per character
    EXPECT_EQ(record.appname, "app");
    EXPECT_THAT(record.fields, ElementsAre(Pair("count", "42"), Pair("past_end", ""), Pair("slice", "done"),
                                           Pair("unsliced", ""), Pair("zero_length", "")));

    event.fields["timestamp"] = FieldValue(Value("not a time"));
    EXPECT_THROW(event.ConvertToFLogMsg(record), Value::BadConversion);
}

TEST(FLogEventTest, BaseEventFillsNoRecord) {
    Event event;
    event.text = "x";
    FLogMsg record;
    event.ConvertToFLogMsg(record);
    EXPECT_EQ(record.facility, 0);
    EXPECT_TRUE(record.text.empty());
}

TEST(FLogEventTest, TraceDumps) {
    Event base;
    base.id = 5;
    base.fields["a"] = FieldValue(Value("first line\nsecond line"));
    base.fields["b"] = FieldValue(Value(2.5));
    base.fields["c"] = FieldValue(Value(), 0, 1);
    FLogEvent event;
    event.id = 5;
    event.fields = base.fields;
    {
        LogCapture log(1);
        base.Trace("Packaging Event:");
        event.Trace("Packaging Event:");
        EXPECT_TRUE(log.Messages().empty());
    }
    LogCapture log(2);
    base.Trace("Packaging Event:");
    event.Trace("Packaging Event:");
    EXPECT_THAT(log.Messages(Logger::Debug2),
                ElementsAre("Packaging Event:", "a : first line", "b : 2.5", "c : ", "Packaging Event: EventId=5"));
}

}  // namespace
