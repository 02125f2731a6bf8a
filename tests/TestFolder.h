#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// A fresh program folder for one test, removed afterwards.
class TestFolder {
public:
    TestFolder() : TestFolder(std::filesystem::temp_directory_path()) {}
    // In memory where the machine has /dev/shm: for data a test writes in bulk, whose syncs to a
    // disk would cost seconds on a busy machine and prove nothing.
    struct InMemory {};
    explicit TestFolder(InMemory)
        : TestFolder(std::filesystem::is_directory("/dev/shm")
                         ? std::filesystem::path("/dev/shm")
                         : std::filesystem::temp_directory_path()) {}
    explicit TestFolder(const std::filesystem::path& under) {
        std::string pattern = (under / "quorvil-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
    // The file's lines, each ended by CR LF; none when there is no such file.
    std::vector<std::string> Lines(const std::string& name) const {
        std::vector<std::string> lines;
        const std::string text = Exists(name) ? Read(name) : "";
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

private:
    std::string m_path;
};
