#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace kelvra::test {

namespace fs = std::filesystem;

using testsupport::ReadBytes;
using testsupport::WriteFile;

ArchiveEntry& AddFile(ArchiveFolder& folder, const std::string& name, uint64_t offset,
                      uint32_t length, uint32_t fileTime) {
    auto entry = std::make_unique<ArchiveEntry>();
    entry->name = name;
    entry->offset = offset;
    entry->length = length;
    entry->fileTime = fileTime;
    folder.files.push_back(std::move(entry));
    return *folder.files.back();
}

ArchiveFolder& AddFolder(ArchiveFolder& parent, const std::string& name) {
    parent.subfolders.push_back(std::make_unique<ArchiveFolder>());
    parent.subfolders.back()->name = name;
    return *parent.subfolders.back();
}

ArchiveBuilder::ArchiveBuilder() {
    m_image.header.version = 1;
}

ArchiveEntry& ArchiveBuilder::Add(const std::string& path, const std::string& body,
                                  uint32_t fileTime) {
    std::vector<std::string> folders;
    size_t start = 0;
    for (size_t cut; (cut = path.find('\\', start)) != std::string::npos; start = cut + 1) {
        folders.push_back(path.substr(start, cut - start));
    }
    return AddIn(folders, path.substr(start), body, fileTime);
}

ArchiveEntry& ArchiveBuilder::AddIn(const std::vector<std::string>& folders,
                                    const std::string& name, const std::string& body,
                                    uint32_t fileTime) {
    ArchiveFolder* folder = &m_image.root;
    for (const std::string& part : folders) {
        ArchiveFolder* next = FindSubfolder(*folder, part);
        folder = next ? next : &AddFolder(*folder, part);
    }
    uint64_t offset = m_data.size();
    m_data.insert(m_data.end(), body.begin(), body.end());
    m_data.push_back(0);
    ++m_added;
    return AddFile(*folder, name, offset, static_cast<uint32_t>(body.size()), fileTime);
}

ArchiveEntry& ArchiveBuilder::AddFree(uint32_t length, const std::string& name) {
    auto record = std::make_unique<ArchiveEntry>();
    record->name = name;
    record->offset = m_data.size();
    record->length = length;
    m_data.insert(m_data.end(), size_t{length} + 1, 'x');
    m_image.freeList.push_back(std::move(record));
    return *m_image.freeList.back();
}

void ArchiveBuilder::AddLost(size_t bytes) {
    m_data.insert(m_data.end(), bytes, 'L');
}

int32_t ArchiveBuilder::FileCount() const {
    return m_fileCount >= 0 ? m_fileCount : m_added;
}

void ArchiveBuilder::WriteGame(const std::string& dir) {
    m_image.header.fileCount = FileCount();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeIndex(m_image, &bytes, &error)) << error;
    WriteFile(dir + "/data.kvh", bytes);
    WriteFile(dir + "/data.kvf", m_data);
}

void ArchiveBuilder::WriteUpdate(const std::string& dir) {
    m_image.header.fileCount = FileCount();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeUpdateIndex(m_image.header, m_image.root, &bytes, &error)) << error;
    WriteFile(dir + "/update.kvh", bytes);
    WriteFile(dir + "/update.kvf", m_data);
    WriteFile(dir + "/update.log", "log\n");
}

namespace {

void Walk(const ArchiveFolder& folder, const std::string& prefix,
          const std::function<void(const std::string&, const ArchiveEntry&)>& visit) {
    for (const auto& file : folder.files) {
        visit(prefix.empty() ? file->name : prefix + "\\" + file->name, *file);
    }
    for (const auto& sub : folder.subfolders) {
        Walk(*sub, prefix.empty() ? sub->name : prefix + "\\" + sub->name, visit);
    }
}

}  // namespace

LoadedArchive LoadGame(const std::string& dir) {
    LoadedArchive archive;
    std::vector<uint8_t> bytes = ReadBytes(dir + "/data.kvh");
    archive.data = ReadBytes(dir + "/data.kvf");
    if (!DecodeIndex(bytes, &archive.image, &archive.error)) return archive;
    auto inside = [&](const std::string& what, const ArchiveEntry& e) {
        if (e.offset + e.length + 1 > archive.data.size() && archive.error.empty()) {
            archive.error = what + " lies outside data.kvf";
        }
    };
    Walk(archive.image.root, "", inside);
    for (const auto& record : archive.image.freeList) inside("free range " + record->name, *record);
    return archive;
}

std::map<std::string, std::string> LoadedArchive::Bodies() const {
    std::map<std::string, std::string> bodies;
    Walk(image.root, "", [&](const std::string& path, const ArchiveEntry& e) {
        if (bodies.count(path) || e.offset + e.length > data.size()) return;
        bodies[path] = std::string(data.begin() + static_cast<ptrdiff_t>(e.offset),
                                   data.begin() + static_cast<ptrdiff_t>(e.offset + e.length));
    });
    return bodies;
}

const ArchiveEntry* LoadedArchive::Find(const std::string& path) const {
    const ArchiveEntry* found = nullptr;
    Walk(image.root, "", [&](const std::string& p, const ArchiveEntry& e) {
        if (!found && p == path) found = &e;
    });
    return found;
}

std::string LoadedArchive::Body(const std::string& path) const {
    auto bodies = Bodies();
    auto it = bodies.find(path);
    return it == bodies.end() ? std::string("<missing>") : it->second;
}

}  // namespace kelvra::test
