/*
 * Keeps settings in an in-memory CMemoryProfile and mirrors them to a single INI file. Load reads
 * the file with ReadWholeFile, parses it with ParseIniText (which uses Trim and Unescape), then
 * swaps the result into values and binds path. Every write takes fileMutex, changes values and
 * calls AfterWriteLocked, which saves at once or, while a batch is open, defers the save to the
 * outermost EndBatch. SaveLocked writes FormatIniText of a snapshot to a temporary file in the
 * same folder, syncs it, renames it over path and then syncs the folder. Reads go straight to
 * values without taking fileMutex.
 */
#include "platform/ini_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

namespace horalux {
namespace {

// A settings file larger than this is not a settings file.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

// Upper-case digits indexed by a nibble (0 to 15), so Escape always emits forms such as %0A and
// never %0a.
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
// Characters that would end or confuse a section or value name.
constexpr std::string_view kNameSyntax = "/=[];#\\";
// Raw blanks that load strips around names and values (CR for CR LF files).
constexpr std::string_view kBlanks = " \t\r";

// Turns an errno value into its portable message text, used at the end of every user-facing error
// sentence.
std::string ErrnoText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string Quoted(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

// Replaces each byte that must not appear raw with %XX. Example as a name: "a=b" becomes "a%3Db",
// and " x " becomes "%20x%20". '%' itself is always escaped so that Unescape can reverse every
// output exactly.
std::string Escape(std::string_view text, bool isName) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Only blanks at the edges are escaped because load trims only the edges; inner blanks
        // survive as they are. A lone " " has i == 0 and is escaped.
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == text.size());
        const bool escape = c == '%' || byte < 0x20 || byte == 0x7F || edgeBlank ||
                            (isName && kNameSyntax.find(c) != std::string_view::npos);
        if (escape) {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts both letter cases, so hand-edited lower-case escapes also load; -1 marks a non-hex
// character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decodes %XX into one byte; nullopt when a '%' is not followed by two hex digits.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // With "%4" (size 2) at i = 0, i + 2 == 2 >= 2, so the escape is cut short and rejected.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // high and low lie in 0..15, so the byte is in 0..255.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Strips only space, tab and CR, so a CR left by CR LF line endings is removed. An all-blank line
// gives an empty view.
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    // Example: for "  ab\r", first = 2 and last = 3, giving substr(2, 2) == "ab".
    return text.substr(first, last - first + 1);
}

// Formats "line N: reason". Up to 20 decimal digits fit in the 24-byte buffer.
std::string LineError(std::size_t lineNumber, std::string_view reason) {
    char digits[24];
    const auto [ptr, ec] = std::to_chars(digits, digits + sizeof digits, lineNumber);
    (void)ec;  // 24 characters hold every size_t
    return "line " + std::string(digits, ptr) + ": " + std::string(reason);
}

// Reads a whole regular file. nullopt with err = ENOENT when it is missing.
// The open never blocks: a FIFO (which would wait for a writer) or a device
// is opened without waiting, then refused by the type check below; O_NONBLOCK
// changes nothing for the read of a regular file.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error, int& err) {
    // err is reset first, so the caller can tell ENOENT (missing file) apart from the other
    // failures.
    err = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        error = "cannot read settings file " + Quoted(path) + ": " + ErrnoText(err);
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
        error = "cannot read settings file " + Quoted(path) + ": " + ErrnoText(err);
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        error = "cannot read settings file " + Quoted(path) + ": it is not a regular file";
    } else if (st.st_size > kMaxFileBytes) {
        err = EFBIG;
        error = "cannot read settings file " + Quoted(path) + ": it is larger than 16 MiB";
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried, not reported.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                err = errno;
                error = "cannot read settings file " + Quoted(path) + ": " + ErrnoText(err);
                break;
            }
            if (got == 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > static_cast<std::size_t>(kMaxFileBytes)) {
                err = EFBIG;
                error = "cannot read settings file " + Quoted(path) + ": it is larger than 16 MiB";
                break;
            }
        }
    }
    ::close(fd);
    // On any failure the partial text is dropped and only error and err carry the result.
    if (err != 0) {
        return std::nullopt;
    }
    return text;
}

// Loops until every byte is written, because write may accept only part of the data. A zero-byte
// write sets errno to EIO so that the caller's errno still names a reason.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Creates dir and its missing parents with mode 0700 (settings are private).
bool MakeDirectories(const std::string& dir, std::string& error) {
    // An existing directory needs no mkdir calls.
    struct stat existing {};
    if (::stat(dir.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return true;
    }
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts at pos + 1, so the leading '/' of an absolute path makes no empty
        // prefix. For "/a/b" the prefixes are "/a" and then "/a/b"; the final npos gives the whole
        // path and ends the loop.
        pos = dir.find('/', pos + 1);
        const std::string prefix = dir.substr(0, pos);
        // EEXIST is accepted even when a plain file has that name. The stat below catches that
        // case.
        if (prefix.empty() || ::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) {
            continue;
        }
        error = "cannot create settings folder " + Quoted(prefix) + ": " + ErrnoText(errno);
        return false;
    }
    struct stat st {};
    // Confirms that the full path really is a directory after the EEXIST leniency above.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot create settings folder " + Quoted(dir) + ": a file is in the way";
        return false;
    }
    return true;
}

}  // namespace

// Builds into a local map and assigns out only at the end, so any error return leaves out
// untouched. Lines split on LF; the last line may lack one.
std::string ParseIniText(std::string_view text, ProfileSections& out) {
    ProfileSections sections;
    ProfileValues* current = nullptr;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // A single "[" already fails the back() test. The size test keeps substr's length from
            // underflowing.
            if (line.back() != ']' || line.size() < 2) {
                return LineError(lineNumber, "section name without closing \"]\"");
            }
            // The inner text is trimmed before unescaping, so "[ a ]" names "a" while "[%20a]"
            // keeps its blank.
            const std::optional<std::string> name = Unescape(Trim(line.substr(1, line.size() - 2)));
            if (!name) {
                return LineError(lineNumber, "bad %-escape in section name");
            }
            // An existing section keeps its first spelling and its values.
            current = &sections.try_emplace(*name).first->second;
            continue;
        }
        // Only the first '=' splits the line, so a value may hold raw '=' while a name needs %3D,
        // as Escape writes it.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return LineError(lineNumber, "expected \"[section]\" or \"name=value\"");
        }
        // Name=value lines are only valid inside a section.
        if (current == nullptr) {
            return LineError(lineNumber, "value before the first \"[section]\"");
        }
        const std::optional<std::string> key = Unescape(Trim(line.substr(0, equals)));
        const std::optional<std::string> value = Unescape(Trim(line.substr(equals + 1)));
        if (!key || !value) {
            return LineError(lineNumber, "bad %-escape");
        }
        // A repeated name (in any case) keeps its first spelling; the last value wins.
        const auto existing = current->find(*key);
        if (existing == current->end()) {
            current->emplace(*key, *value);
        } else {
            existing->second = *value;
        }
    }
    // The parsed sections replace out whole, so nothing already in out survives.
    out = std::move(sections);
    return {};
}

// The header line starts with ';', so ParseIniText skips it. Sections with no values still get a
// "[...]" line, so they survive a round trip.
std::string FormatIniText(const ProfileSections& sections) {
    std::string text = "; Horalux settings. Rewritten by the program; %XX stands for byte XX.\n";
    for (const auto& [section, values] : sections) {
        text += "\n[";
        // Section and value names use the name escaping, which also covers '[', ']' and '='.
        // Values use the lighter escaping.
        text += Escape(section, true);
        text += "]\n";
        for (const auto& [key, value] : values) {
            text += Escape(key, true);
            text += '=';
            text += Escape(value, false);
            text += '\n';
        }
    }
    return text;
}

ProfileResult CIniProfile::Load(std::string newPath) {
    std::lock_guard lock(fileMutex);
    // State is cleared before anything can fail, so every error return leaves the profile empty
    // and unbound. SaveLocked then refuses to write.
    path.clear();
    values.Replace({});
    unsaved = false;
    if (newPath.empty()) {
        lastError = "no settings file name given";
        return {lastError};
    }
    int err = 0;
    std::string error;
    const std::optional<std::string> text = ReadWholeFile(newPath, error, err);
    // A missing file (ENOENT) is not an error: it gives an empty profile bound to newPath.
    if (!text && err != ENOENT) {
        lastError = error;
        return {error};
    }
    ProfileSections sections;
    if (text) {
        const std::string parseError = ParseIniText(*text, sections);
        if (!parseError.empty()) {
            lastError = "settings file " + Quoted(newPath) + " " + parseError;
            return {lastError};
        }
    }
    // Only a fully read and parsed file replaces the values and binds the path.
    values.Replace(std::move(sections));
    path = std::move(newPath);
    lastError.clear();
    return {};
}

std::int32_t CIniProfile::ReadInt(std::string_view section, std::string_view key,
                                  std::int32_t def) const {
    // Reads skip fileMutex; values does its own locking, so a read never waits for a save.
    return values.ReadInt(section, key, def);
}

std::string CIniProfile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    return values.ReadString(section, key, def);
}

bool CIniProfile::WriteInt(std::string_view section, std::string_view key, std::int32_t value) {
    // Holding fileMutex across the change and the save serialises saves and guarantees that the
    // snapshot includes this write.
    std::lock_guard lock(fileMutex);
    (void)values.WriteInt(section, key, value);
    return AfterWriteLocked();
}

bool CIniProfile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    std::lock_guard lock(fileMutex);
    (void)values.WriteString(section, key, value);
    return AfterWriteLocked();
}

std::vector<std::string> CIniProfile::ListKeys(std::string_view section) const {
    return values.ListKeys(section);
}

bool CIniProfile::DeleteValue(std::string_view section, std::string_view key) {
    std::lock_guard lock(fileMutex);
    // An absent value marks nothing unsaved and causes no save.
    if (!values.Find(section, key)) {
        return true;
    }
    (void)values.DeleteValue(section, key);
    return AfterWriteLocked();
}

bool CIniProfile::AfterWriteLocked() {
    // unsaved is set before the save attempt and stays true if the save fails, so a later Save or
    // EndBatch writes the value.
    unsaved = true;
    return batchDepth > 0 || SaveLocked();
}

void CIniProfile::BeginBatch() {
    std::lock_guard lock(fileMutex);
    ++batchDepth;
}

bool CIniProfile::EndBatch() {
    std::lock_guard lock(fileMutex);
    // An unbalanced EndBatch at depth 0 does not go negative; it still saves pending changes.
    // Example: BeginBatch, two writes, EndBatch gives one save.
    if (batchDepth > 0) {
        --batchDepth;
    }
    // An outer batch still open, or nothing written since the last save, means there is nothing to
    // save yet.
    if (batchDepth > 0 || !unsaved) {
        return true;
    }
    return SaveLocked();
}

bool CIniProfile::Save() {
    std::lock_guard lock(fileMutex);
    return SaveLocked();
}

std::string CIniProfile::LastError() const {
    std::lock_guard lock(fileMutex);
    return lastError;
}

std::string CIniProfile::Path() const {
    std::lock_guard lock(fileMutex);
    return path;
}

void CIniProfile::SetBeforeRenameHookForTests(std::function<bool()> hook) {
    std::lock_guard lock(fileMutex);
    // The hook is stored under fileMutex because SaveLocked reads it with that lock held.
    beforeRename = std::move(hook);
}

bool CIniProfile::SaveLocked() {
    // An unbound profile (no Load, or a failed one) never writes.
    if (path.empty()) {
        lastError = "settings are not saved: no settings file was loaded";
        return false;
    }
    // Examples: "a.ini" gives dir "." and base "a.ini"; "/a.ini" gives dir "/"; "/h/c/a.ini" gives
    // dir "/h/c".
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string failed = "cannot save settings file " + Quoted(path) + ": ";
    std::string error;
    if (!MakeDirectories(dir, error)) {
        lastError = error;
        return false;
    }

    // The temporary file sits beside the target so that rename stays on one file system. mkostemp
    // replaces XXXXXX with a unique suffix and opens the file exclusively.
    std::string tempPath = dir + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        lastError = failed + ErrnoText(errno);
        return false;
    }
    int err = 0;
    // Keep the permissions a user gave the old file (mkostemp makes 0600).
    struct stat old {};
    // When the old file is missing, stat fails and the new file keeps mode 0600.
    if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
        err = errno;
    }
    if (err == 0 && !WriteAll(fd, FormatIniText(values.Snapshot()))) {
        err = errno;
    }
    // The data is flushed before the rename, so the name never points to a file whose contents
    // were not written.
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    // A close error is reported, but only when no earlier error is already recorded.
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    // Any failure removes the temporary file; the old file is untouched.
    if (err != 0) {
        lastError = failed + ErrnoText(err);
        ::unlink(tempPath.c_str());
        return false;
    }
    if (beforeRename && !beforeRename()) {
        lastError = failed + "interrupted before replacing the old file";
        ::unlink(tempPath.c_str());
        return false;
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        lastError = failed + ErrnoText(errno);
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable. Some file systems cannot sync a folder
    // (EINVAL); the file is in place then, as far as they allow.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When the folder cannot be opened, the folder sync is skipped and the save still counts as
    // successful.
    if (dirFd >= 0) {
        const bool synced = ::fsync(dirFd) == 0 || errno == EINVAL;
        // errno is captured before close, which could overwrite it.
        const int syncErrno = errno;
        ::close(dirFd);
        if (!synced) {
            lastError = failed + ErrnoText(syncErrno);
            return false;
        }
    }
    // Only a fully completed save clears the pending flag and the last error.
    unsaved = false;
    lastError.clear();
    return true;
}

}  // namespace horalux
