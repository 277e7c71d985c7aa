/*
 * Builds in a scratch folder what an update run works on: an installation with its Version.ini,
 * and an updater file of filler bytes with the packages behind them. SetUp fills m_packages with
 * defaults, a test may alter them, and WriteUpdater turns them into ZIPs, the file and the table
 * m_set, which MakeRun hands to the run. Packages altered after that reach the file only through
 * another WriteUpdater.
 */
#include "run_fixture.h"

#include <filesystem>

#include "dataarchive/index_format.h"
#include "platform/profile.h"

namespace testrun {

namespace fs = std::filesystem;

std::vector<std::string> RecordingFrontEnd::With(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}

std::vector<ziptest::TestEntry> DefaultPackage(int index) {
    return {
        {.name = "game.exe",
         .data = "game " + std::to_string(index + 2) + std::string(5000, 'x'),
         .externalAttr = 0x81FF0020},
        {"step" + std::to_string(index + 1) + ".txt", "from " + std::to_string(index + 1)},
    };
}

void AddUpdatePair(std::vector<ziptest::TestEntry>* package, int bodies) {
    kelvra::ArchiveFolder root;
    std::string data;
    for (int i = 0; i < bodies; ++i) {
        auto entry = std::make_unique<kelvra::ArchiveEntry>();
        entry->name = "body" + std::to_string(i) + ".dat";
        entry->offset = data.size();
        // Each body differs in length and letter: body0.dat is 3000 times 'a', body1.dat 3001
        // times 'b'.
        std::string body(3000 + i, static_cast<char>('a' + i));
        entry->length = static_cast<uint32_t>(body.size());
        // The zero byte is not counted in the entry's length but moves the next offset: body1.dat
        // starts at 3001.
        data += body + '\0';
        root.files.push_back(std::move(entry));
    }
    kelvra::IndexHeader header;
    header.version = 10;
    header.fileCount = bodies;
    std::vector<uint8_t> index;
    // A failed assertion leaves only this helper: the package gets no pair and the calling test
    // runs on.
    ASSERT_TRUE(kelvra::EncodeUpdateIndex(header, root, &index));
    package->push_back({"update.kvf", data});
    package->push_back({"update.kvh", std::string(index.begin(), index.end())});
}

void UpdateRunTest::WriteEmptyGameArchive(uint32_t version) {
    kelvra::ArchiveFolder root;
    kelvra::IndexHeader header;
    header.version = version;
    std::vector<uint8_t> index;
    ASSERT_TRUE(kelvra::EncodeIndex(header, root, {}, 0, &index));
    WriteFile(Install("data.kvh"), std::string(index.begin(), index.end()));
    WriteFile(Install("data.kvf"), "");
}

void UpdateRunTest::SetUp() {
    m_scratch = std::make_unique<testsupport::ScratchFolder>();
    m_dir = m_scratch->path();
    fs::create_directories(m_dir + "/game");
    m_install = m_dir + "/game";
    m_updater = m_dir + "/updater.bin";
    for (int i = 0; i < kelvra::kPackageCount; ++i) m_packages.push_back(DefaultPackage(i));
}

void UpdateRunTest::TearDown() {
    m_scratch.reset();
}

void UpdateRunTest::WriteVersionIni(const std::string& text) {
    WriteFile(Install("Version.ini"), text);
}

void UpdateRunTest::SetVersions(const std::string& check, const std::string& current) {
    WriteVersionIni("[Version]\r\nCheckVersion=" + check + "\r\nCurrentVersion=" + current +
                    "\r\n");
}

std::string UpdateRunTest::VersionIniText() const {
    return ReadFile(Install("Version.ini"));
}

std::string UpdateRunTest::CurrentVersion() const {
    return platform::ReadProfileString(Install("Version.ini"), "Version", "CurrentVersion");
}

kelvra::PackageSet UpdateRunTest::WriteUpdater(const std::string& trailing) {
    std::string file(kImageSize, 'I');
    kelvra::PackageSet set;
    set.firstOffset = kImageSize;
    // Tests write the updater again after changing packages, so ZIPs and layouts start over.
    m_zips.clear();
    m_layouts.assign(kelvra::kPackageCount, {});
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        m_zips.push_back(ziptest::BuildZip(m_packages[i], {}, &m_layouts[i]));
        // The table holds sizes only; package 1 starts at firstOffset plus the size of package 0.
        set.PackageSizeTable[i] = m_zips.back().size();
        file.append(m_zips.back().begin(), m_zips.back().end());
    }
    WriteFile(m_updater, file + trailing);
    m_set = set;
    return set;
}

std::unique_ptr<kelvra::CUpdateRun> UpdateRunTest::MakeRun() {
    // An updater the test has already written is kept, along with its m_set.
    if (m_zips.empty()) WriteUpdater();
    auto run = std::make_unique<kelvra::CUpdateRun>(m_frontEnd, m_cancel, m_updater);
    run->SetInstallDir(m_install);
    run->SetPackageSet(m_set);
    return run;
}

}  // namespace testrun
