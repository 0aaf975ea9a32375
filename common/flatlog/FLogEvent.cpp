#include "common/flatlog/FLogEvent.h"

#include "common/utils/Logger.h"

#include <string_view>

void FLogEvent::Trace(const std::string& prefix) const { LOG_DEBUG2 << prefix << " EventId=" << id; }

EventTypeId FLogEvent::GetType() const { return EventTypeId::FLogEvent; }

void FLogEvent::ConvertToFLogMsg(FLogMsg& record) const {
    record.facility = 1;
    record.severity = 6;
    record.text = text;
    for (const auto& [name, field] : fields) {
        if (name == kFieldTimestamp) {
            record.timestamp = field.value.GetTime();
        } else if (name == kFieldHostname) {
            record.hostname = field.value.ToLatin1String();
        } else if (name == kFieldAppname) {
            record.appname = field.value.ToLatin1String();
        } else if (field.value.GetType() != Value::Empty) {
            record.fields.emplace_back(name, field.value.ToString());
        } else if (field.length != 0 && std::size_t(field.start) + field.length <= text.size()) {
            record.fields.emplace_back(name, text.substr(field.start, field.length));
        } else {
            record.fields.emplace_back(name, std::string());
        }
    }
}

std::shared_ptr<Event> FLogEvent::Clone() const { return std::make_shared<FLogEvent>(*this); }
