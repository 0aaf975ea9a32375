#include "common/parsers/BaseParser.h"

#include "common/utils/Logger.h"

#include <exception>

void BaseParser::Configure(Configurator& configurator) {
    try {
        _debug = configurator.GetBoolOption(L"debug", _debug);
    } catch (const std::exception& e) {
        // A bad debug switch is not worth losing the parser: keep the previous setting.
        LOG_WARNING << L"Error in '" << _name << L"' parser configuration '" << L"debug" << L"' option: " << e.what()
                    << L". Only 'yes', 1, 'no' or 0 are acceptable. Using: " << (_debug ? L"'yes'." : L"'no'.");
    }
}
