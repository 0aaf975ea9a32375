// The event of one log entry read from a file, and the flat record it can be turned into.
#pragma once

#include "common/core/Event.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

// A flat record of an event: fixed members for the time, host and application, and the other
// fields as texts in the order added.
struct FLogMsg {
    int facility = 0;  // syslog facility: 1, user-level
    int severity = 0;  // syslog severity: 6, informational
    boost::posix_time::ptime timestamp;
    std::string hostname;  // one byte per character
    std::string appname;   // one byte per character
    std::string text;
    std::vector<std::pair<std::string, std::string>> fields;
};

class FLogEvent : public Event {
public:
    FLogEvent() = default;
    FLogEvent(const FLogEvent& other) = default;

    // One record: `prefix`, " EventId=" and the id.
    void Trace(const std::string& prefix) const override;
    EventTypeId GetType() const override;
    // Throws Value::BadConversion when the "timestamp" field is not a time.
    void ConvertToFLogMsg(FLogMsg& record) const override;
    std::shared_ptr<Event> Clone() const override;
};
