#include "common/transport/TransportBase.h"

bool TransportBase::Reconfigure(const Config&) { return false; }

std::string TransportBase::GetHostname() const { return std::string(); }

void TransportBase::SetName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(_nameMutex);
    _name = name;
}

std::wstring TransportBase::GetName() const {
    std::lock_guard<std::mutex> lock(_nameMutex);
    return _name;
}
