#include "importer/SourceReaderInterface.h"

#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "importer/SourceReaderManager.h"

void SourceReaderInterface::ReportZeroLengthFile(const std::wstring& name) {
    const std::wstring message = L"Skipping zero-length file \"" + name + L"\".";
    LOG_TRACE << message;
    ConsoleWriteLine(message);
}

SourceReaderInterface::FileInterface* SourceReaderInterface::OpenNestedReader(const FileInterface& file,
                                                                              std::istream* bytes) {
    _nestedReader = SourceReaderManager::CreateNestedReader(file.GetFileName(), file.GetModificationTime(), bytes);
    if (!_nestedReader) return nullptr;
    if (FileInterface* first = _nestedReader->GetNextFile()) return first;
    _nestedReader.reset();
    return nullptr;
}
