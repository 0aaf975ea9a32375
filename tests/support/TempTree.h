// A folder of its own under the system's temporary folder for one test, removed with
// everything in it when the test ends. Relative paths are native ("/" separated) bytes.
#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

class TempTree {
public:
    TempTree()
        : _root(boost::filesystem::canonical(boost::filesystem::temp_directory_path()) /
                boost::filesystem::unique_path("orva-tree-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(_root);
    }
    ~TempTree() {
        boost::system::error_code error;
        boost::filesystem::remove_all(_root, error);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const boost::filesystem::path& Root() const { return _root; }
    boost::filesystem::path operator/(const std::string& relative) const { return _root / relative; }

    // Writes the file (creating its folders) and returns its path.
    boost::filesystem::path Write(const std::string& relative, const std::string& content = "x") const {
        const boost::filesystem::path path = _root / relative;
        boost::filesystem::create_directories(path.parent_path());
        std::ofstream out(path.native(), std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path.native());
        return path;
    }

    // The whole content of a file ("" when it cannot be read).
    static std::string Read(const boost::filesystem::path& path) {
        std::ifstream in(path.native(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    boost::filesystem::path MakeDir(const std::string& relative) const {
        const boost::filesystem::path path = _root / relative;
        boost::filesystem::create_directories(path);
        return path;
    }

    // A symbolic link at `relative` that points to `target` (taken as it is: absolute, or
    // relative to the link's folder).
    boost::filesystem::path Link(const std::string& relative, const boost::filesystem::path& target) const {
        const boost::filesystem::path path = _root / relative;
        boost::filesystem::create_directories(path.parent_path());
        boost::filesystem::create_symlink(target, path);
        return path;
    }

private:
    boost::filesystem::path _root;
};
