// The syslog parser, built-in "syslog": reads the head of a classic syslog line (a timestamp, a
// host name and an application name) and may hand the rest, the message, to another parser:
//
//     "Jan  5 10:20:30 host sshd[123]: Accepted password for bob"
//         -> timestamp = 5 January, 10:20:30 local time (in UTC), appname[sshd],
//            and the fields of the "message_decoder" parser on " Accepted password for bob"
//
//     [parser|messages]
//     base_parser = syslog
//     message_decoder = pairs       ; any parser of this section's scope; optional
//
// Contract:
// - The line must begin with a timestamp DetectTimestamp recognises (so a "<34>" priority is not
//   read); one blank may follow it, then the host name up to the next blank (read and dropped),
//   then the application name up to the first ':', '[' or blank.
// - Fields: "timestamp" (a time, no span), "appname" (a span into the line), then what the message
//   decoder returned, in its order. The message follows the ':' or blank that ends the name, or,
//   after a '[', the first ':' after it; with a '[' and no ':' there is no message.
// - A line without timestamp, host name or application name gives no fields at all; with "debug"
//   on, one warning (with its own repeated-message suppression per case) shows the line with a
//   marker under the missing part. Nothing is thrown for bad input; what the message decoder
//   throws passes through.
// - A copy (and a parser derived through "base_parser") has no message decoder: each section
//   names its own. Read-only once configured.
#pragma once

#include "common/parsers/FieldParser.h"

#include <memory>
#include <string_view>

class SyslogParser : public FieldParser {
public:
    SyslogParser() = default;
    // The decoders, next parser and renames; not the message decoder.
    SyslogParser(const SyslogParser& other) : FieldParser(other) {}

    std::shared_ptr<BaseParser> Clone() const override;
    // The generic options, then "message_decoder" (blank: ConfigError " empty value is not
    // allowed."; an unusable name fails in GetParser).
    void Configure(Configurator& configurator) override;
    FieldList Parse(std::string_view text) const override;

    const std::shared_ptr<BaseParser>& GetMessageDecoder() const { return _messageDecoder; }

private:
    std::shared_ptr<BaseParser> _messageDecoder;
};
