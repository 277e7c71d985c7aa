// What the update-run tests share: a front end that records every call, and
// a fixture with an installation folder and an updater file (an image of
// filler bytes followed by nine packages made in memory).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/strings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/zip_builder.h"
#include "update/frontend.h"
#include "update/package_set.h"
#include "update/update_run.h"

namespace testrun {

using testsupport::ReadFile;
using testsupport::WriteFile;

class RecordingFrontEnd : public kelvra::IUpdateFrontEnd {
  public:
    void SetStatusText(const std::string& text) override { Record("status " + text); }
    void SetCounterText(const std::string& text) override { Record("counter " + text); }
    void SetProgressRange(int low, int high) override {
        Record("range " + std::to_string(low) + ".." + std::to_string(high));
    }
    void SetProgressPos(int pos) override { Record("pos " + std::to_string(pos)); }
    // Kept apart from events, with the number of events before each, so the
    // tests of whole-step calls see what they always saw.
    void SetStepProgress(const kelvra::StepProgress& progress) override {
        stepReports.push_back({progress, events.size()});
        if (onStepProgress) onStepProgress(progress);
    }
    void ShowMessage(const std::string& text, const char* caption) override {
        Record("message " + text + " | " + (caption ? caption : "(no caption)"));
    }
    bool BrowseForFolder(std::string* folder) override {
        Record("browse");
        if (!browseAnswer.empty()) *folder = browseAnswer;
        return !browseAnswer.empty();
    }
    void RequestClose() override { Record("close"); }

    // The recorded calls that start with prefix.
    std::vector<std::string> With(const std::string& prefix) const;

    std::vector<std::string> events;
    struct StepReport {
        kelvra::StepProgress progress;
        size_t eventsBefore;
    };
    std::vector<StepReport> stepReports;
    std::function<void(const std::string&)> onEvent;  // called after recording
    std::function<void(const kelvra::StepProgress&)> onStepProgress;
    std::string browseAnswer;  // empty: the user cancels

  private:
    void Record(const std::string& event) {
        events.push_back(event);
        if (onEvent) onEvent(event);
    }
};

// Runs the update and says whether it ended in order (CUpdateRun::EndedInOrder).
inline bool RunInOrder(kelvra::CUpdateRun& run) {
    run.RunUpdate();
    return run.EndedInOrder();
}

// The status line's text: a string of the table with its code appended.
inline std::string StatusOf(unsigned id, const char* code = "") {
    return std::string(kelvra::StringText(id)) + code;
}

// Adds update.kvf/update.kvh of `bodies` bodies (body<i>.dat) to a package.
void AddUpdatePair(std::vector<ziptest::TestEntry>* package, int bodies);

// Package i by default: step<i+1>.txt and game.exe reading "game <i+2>".
std::vector<ziptest::TestEntry> DefaultPackage(int index);

class UpdateRunTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void WriteVersionIni(const std::string& text);
    void SetVersions(const std::string& check, const std::string& current);
    std::string VersionIniText() const;
    // A game archive (data.kvh/data.kvf) with nothing in it.
    void WriteEmptyGameArchive(uint32_t version);
    std::string CurrentVersion() const;
    std::string Install(const std::string& name) const { return m_install + "/" + name; }

    // Writes the updater file from m_packages (plus trailing bytes) and
    // returns the table that describes it.
    kelvra::PackageSet WriteUpdater(const std::string& trailing = std::string());
    // A run over m_install and the updater file as written.
    std::unique_ptr<kelvra::CUpdateRun> MakeRun();

    static constexpr size_t kImageSize = 3000;

    std::unique_ptr<testsupport::ScratchFolder> m_scratch;
    std::string m_dir, m_install, m_updater;
    std::vector<std::vector<ziptest::TestEntry>> m_packages;
    std::vector<std::vector<uint8_t>> m_zips;   // as written by WriteUpdater
    std::vector<ziptest::ZipLayout> m_layouts;  // where things are in m_zips
    kelvra::PackageSet m_set;
    RecordingFrontEnd m_frontEnd;
    base::CancelSignal m_cancel;
};

}  // namespace testrun
