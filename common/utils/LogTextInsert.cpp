#include "common/utils/LogTextInsert.h"

#include "common/utils/StringConv.h"

#include <boost/format.hpp>

namespace Logger {

void InsertText(std::wostream& out, std::string_view utf8) { out << utf8_to_wstring(utf8.data(), utf8.size()); }

void InsertText(std::wostream& out, const boost::format& format) { InsertText(out, format.str()); }

}  // namespace Logger
