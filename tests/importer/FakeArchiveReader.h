// A stand-in archive reader for tests of reader selection and nesting. Its "archive" is text,
// one member per line: "<member name>=<content>"; a line without '=' ends it. Members are read from the stream lazily, one
// per GetNextFile, so a stream that died too early shows up under the address sanitizer. A
// first line "BAD" makes the constructor fail like a corrupt archive.
#pragma once

#include "common/utils/StringConv.h"
#include "importer/SeekableCodeConverter.h"
#include "importer/SourceReaderInterface.h"
#include "importer/SourceReaderManager.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

class FakeArchiveReader : public SourceReaderInterface {
public:
    class File : public FileInterface {
    public:
        File(std::wstring name, const std::string& content, const boost::posix_time::ptime& time)
            : FileInterface(time, content.size()), _name(std::move(name)), _content(content) {}

        std::wstring GetFileName() const override { return _name; }
        std::wistream* OpenTextStream(const std::wstring& charset) override {
            _text.Reset();
            _bytes = std::make_unique<std::istringstream>(_content);
            return _text.Open(*_bytes, charset);
        }
        std::istream* OpenByteStream() override {
            _text.Reset();
            _bytes = std::make_unique<std::istringstream>(_content);
            return _bytes.get();
        }

    private:
        std::wstring _name;
        std::string _content;
        std::unique_ptr<std::istringstream> _bytes;
        TextStreamLayers _text;
    };

    FakeArchiveReader(const std::wstring& name, const boost::posix_time::ptime& time, std::istream* stream)
        : SourceReaderInterface(name, time), _stream(stream) {
        CheckHeader();
    }
    explicit FakeArchiveReader(const std::wstring& path)
        : SourceReaderInterface(path, boost::posix_time::ptime()),
          _owned(std::make_unique<std::ifstream>(ToNarrow(path), std::ios::binary)),
          _stream(_owned.get()) {
        if (!*_owned) throw std::runtime_error("fake archive cannot be opened");
        CheckHeader();
    }

    FileInterface* GetNextFile() override {
        _current.reset();
        std::string line;
        if (!std::getline(*_stream, line)) return nullptr;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return nullptr;  // the archive ends here
        _current = std::make_unique<File>(GetName() + L"/" + std::wstring(line.begin(), line.begin() + equals),
                                          line.substr(equals + 1), GetModificationTime());
        return _current.get();
    }

    static void Register(const std::wstring& extension) {
        SourceReaderManager::SetArchiveReaderForTesting(
            extension,
            [](const std::wstring& path) -> std::unique_ptr<SourceReaderInterface> {
                return std::make_unique<FakeArchiveReader>(path);
            },
            [](const std::wstring& name, const boost::posix_time::ptime& time,
               std::istream* stream) -> std::unique_ptr<SourceReaderInterface> {
                return std::make_unique<FakeArchiveReader>(name, time, stream);
            });
    }
    static void UnregisterAll() {
        for (const wchar_t* extension : {L".zip", L".gz", L".tgz", L".tar"}) {
            SourceReaderManager::SetArchiveReaderForTesting(extension, nullptr, nullptr);
        }
    }

private:
    static std::string ToNarrow(const std::wstring& text) { return wstring_to_utf8(text); }

    void CheckHeader() {
        if (_stream->peek() == 'B') throw std::runtime_error("not a fake archive");
    }

    std::unique_ptr<std::ifstream> _owned;
    std::istream* _stream;
    std::unique_ptr<File> _current;
};
