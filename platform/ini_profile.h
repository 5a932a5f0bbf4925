// The settings profile kept as one INI file per program instance.
//
// File format (UTF-8 or any bytes, lines end with LF; CR LF is read too):
//   ; comment            lines starting with ';' or '#' are ignored
//   [Section name]
//   Value name=text
// Blanks around names, values and section brackets are ignored on load.
// Names may hold any byte: '%', '/', '=', '[', ']', ';', '#', '\', control
// characters and a leading or trailing blank are written as %XX (two hex
// digits). In values '%', control characters and a leading or trailing blank
// are escaped the same way. Integers are written as decimal text.
//
// The file belongs to the program: a save rewrites it from what is in memory
// (everything loaded plus every change), so comments and hand edits made
// while the program runs are not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_profile.h"
#include "platform/profile_store.h"

namespace horalux {

// Outcome of a file operation: empty error on success, otherwise a sentence
// for the user naming the file and the reason.
struct [[nodiscard]] ProfileResult {
    std::string error;
    [[nodiscard]] bool Ok() const { return error.empty(); }
};

// Parses INI text into sections. On a malformed line returns "line N: reason"
// and leaves out unchanged. Pure function (also the fuzzing entry point).
[[nodiscard]] std::string ParseIniText(std::string_view text, ProfileSections& out);
// The INI text of sections; ParseIniText of it gives sections back exactly.
[[nodiscard]] std::string FormatIniText(const ProfileSections& sections);

// Thread-safe: reads and writes may come from any thread; saves are
// serialised. Reads never touch the disk.
class CIniProfile final : public IProfileStore {
  public:
    CIniProfile() = default;
    CIniProfile(const CIniProfile&) = delete;
    CIniProfile& operator=(const CIniProfile&) = delete;

    // Reads the file at path (absolute, or relative to the working directory)
    // and binds the profile to it for later saves. A missing file gives an
    // empty profile; its folder and the file are created by the first save.
    // A file that cannot be read or is malformed gives an error; the profile
    // is then empty and not bound to any file, so that it never overwrites
    // a file it could not understand (writes return false).
    ProfileResult Load(std::string path);

    [[nodiscard]] std::int32_t ReadInt(std::string_view section, std::string_view key,
                                       std::int32_t def) const override;
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view def) const override;
    // Store the value in memory and save the whole file durably (unless a
    // batch is open: then the save waits for the batch's end and these
    // return true). False when the save failed: see LastError(); the value
    // stays in memory and goes to the file with the next successful save.
    bool WriteInt(std::string_view section, std::string_view key, std::int32_t value) override;
    bool WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override;
    [[nodiscard]] std::vector<std::string> ListKeys(std::string_view section) const override;
    // Removes the value in memory and, when it was there, saves the file as
    // a write does (batches included). Removing an absent value saves
    // nothing and returns true.
    bool DeleteValue(std::string_view section, std::string_view key) override;

    // Batches nest; the file is saved once when the outermost batch ends
    // and a value was written inside it. EndBatch returns false when that
    // save failed. Prefer CProfileBatch.
    void BeginBatch();
    bool EndBatch();

    // Saves now: a temporary file in the same folder (created with mode
    // 0700 when missing) is written and fsynced, renamed over the file, and
    // the folder is fsynced. On failure the previous file is left as it was
    // and no temporary file remains.
    bool Save();

    // Text of the last failed Load or save; empty after a successful one.
    [[nodiscard]] std::string LastError() const;
    // The bound file; empty when none.
    [[nodiscard]] std::string Path() const;

    // For tests: called after the temporary file is written and synced and
    // before it replaces the file; returning false makes the save fail there,
    // as a crash or a full disk at that point would.
    void SetBeforeRenameHookForTests(std::function<bool()> hook);

  private:
    // REQUIRES: fileMutex held. Saves after a write unless a batch is open.
    bool AfterWriteLocked();
    bool SaveLocked();

    CMemoryProfile values;  // thread-safe by itself
    mutable std::mutex fileMutex;
    // The fields below are guarded by fileMutex.
    std::string path;
    std::string lastError;
    int batchDepth = 0;
    bool unsaved = false;
    std::function<bool()> beforeRename;
};

// Defers the saves of every write made while it lives to one save at its end
// (for example the 100 values written when the program closes).
class CProfileBatch {
  public:
    explicit CProfileBatch(CIniProfile& target) : profile(&target) { target.BeginBatch(); }
    ~CProfileBatch() {
        if (profile != nullptr) {
            (void)profile->EndBatch();  // a failure stays in LastError()
        }
    }
    CProfileBatch(const CProfileBatch&) = delete;
    CProfileBatch& operator=(const CProfileBatch&) = delete;

    // Ends the batch now and reports whether its save succeeded.
    bool End() {
        CIniProfile* const p = profile;
        profile = nullptr;
        return p == nullptr || p->EndBatch();
    }

  private:
    CIniProfile* profile;
};

}  // namespace horalux
