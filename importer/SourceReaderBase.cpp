#include "importer/SourceReaderBase.h"

#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"
#include "importer/SourceReaderManager.h"

#include <utility>

SourceReaderInterface::FileInterface* SourceReaderBase::GetNextFile() {
    if (_ended) return nullptr;
    try {
        if (_nestedReader) {
            if (FileInterface* file = _nestedReader->GetNextFile()) return file;
            _nestedReader.reset();
        }
        if (_currentFile) {
            // Finished explicitly, so that what finishing finds is reported here and not lost
            // in a destructor.
            const std::unique_ptr<FileInterface> file = std::move(_currentFile);
            FinishFile(*file);
        }
        while ((_currentFile = ReadNextFile())) {
            const std::wstring name = _currentFile->GetFileName();
            if (IsEmptyFile(*_currentFile)) {
                ReportZeroLengthFile(name);
                _currentFile.reset();
                continue;
            }
            if (!SourceReaderManager::IsArchive(name)) return _currentFile.get();
            if (std::istream* bytes = OpenArchiveBytes(*_currentFile)) {
                if (FileInterface* file = OpenNestedReader(*_currentFile, bytes)) return file;
            }
            _currentFile.reset();
        }
    } catch (const std::exception& error) {
        if (_archiveKind == nullptr) throw;
        LOG_ERROR << L"Corrupted " << _archiveKind << L" archive. Error: " << utf8_to_wstring(error.what());
        // The archive's position is unknown after an error: nothing more is read from it.
        ReleaseFiles();
    }
    _ended = true;
    return nullptr;
}

void SourceReaderBase::ReleaseFiles() noexcept {
    _nestedReader.reset();
    _currentFile.reset();
}
