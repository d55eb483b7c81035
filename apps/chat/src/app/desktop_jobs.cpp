/*
 * Runs the window's file work off the UI thread. DesktopJobs posts each import or export as a
 * closure on a background executor, and each closure reports through a shared ResultChannel that
 * take_imports and take_exports drain once per update. Imports read a dropped file or the
 * clipboard's picture and pass the bytes to attachments::import_bytes. Exports copy a blob out of
 * the blob store: write_new_file never replaces anything, while write_chosen_file, used after a
 * save dialog, replaces through a temporary file and a rename. Two counters track outstanding
 * work: m_running for jobs on the shared executor, and m_asking for save dialogs, which run on a
 * one-thread executor made on first use.
 */
#include "apps/chat/src/app/desktop_jobs.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "apps/chat/src/attachments/file_kind.h"
#include "apps/chat/src/attachments/jobs.h"
#include "platform/blobstore/global_store.h"
#include "platform/ui/clipboard_image.h"
#include "platform/ui/desktop_bus.h"
#include "platform/ui/file_chooser.h"
#include "platform/ui/open_uri.h"

namespace chat::app {

namespace fs = std::filesystem;

namespace {

// Lowers ASCII letters only; other bytes, including every byte of a multi-byte UTF-8 character,
// pass through unchanged, so "Install.SH" becomes "install.sh".
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return out;
}

// "Pasted picture" with the extension its type is known by.
std::string pasted_name(std::string_view mime) {
    if (mime == "image/jpeg") return "Pasted picture.jpg";
    if (mime == "image/webp") return "Pasted picture.webp";
    if (mime == "image/gif") return "Pasted picture.gif";
    // Any other type, and PNG itself, gets the .png name.
    return "Pasted picture.png";
}

// Loops because write may store fewer bytes than asked. An EINTR interruption retries the same
// span, while an error or a zero-byte write ends in failure rather than spinning.
kivo::Status write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kivo::fail(std::string("could not write the file: ") + std::strerror(errno));
        done += std::size_t(n);
    }
    return {};
}

}  // namespace

// Pairs the platform's URI opener and file opener, in the field order open_uri then open_file.
DesktopOpeners DesktopOpeners::system() {
    return {kivo_ui::open_uri, kivo_ui::open_file};
}

// The folders are only named here; write_new_file creates them on first use.
ExportFolders ExportFolders::of_user() {
    ExportFolders folders;
    folders.open = fs::path(g_get_user_cache_dir()) / "kivo-chat" / "open";
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Without an XDG downloads folder, saves go to the home folder.
    folders.save = downloads ? fs::path(downloads) : fs::path(g_get_home_dir());
    // When no session bus address is found, chooser_bus stays empty, which turns off the save
    // dialog for this object's whole lifetime.
    folders.chooser_bus = kivo_ui::session_bus_address().value_or("");
    return folders;
}

std::string safe_file_name(std::string_view name) {
    // Only the last part of a path-like name.
    if (std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string out;
    for (char ch : name) {
        auto byte = static_cast<unsigned char>(ch);
        // Control bytes and DEL become '_', so "bell\a.txt" gives "bell_.txt"; bytes 0x80 and up
        // are kept so UTF-8 survives.
        out += byte < 0x20 || byte == 0x7f ? '_' : ch;
    }
    // Strips leading dots and spaces so the name is never hidden or dots only. "../../.bashrc"
    // reaches this step as ".bashrc" and ends as "bashrc", while ".." leaves nothing.
    std::size_t first = out.find_first_not_of(". ");
    out = first == std::string::npos ? std::string() : out.substr(first);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    constexpr std::size_t limit = 160;
    if (out.size() > limit) {
        // If byte 160 is a UTF-8 continuation byte (10xxxxxx), the cut backs up to that
        // character's lead byte and cuts before it, so no character is split. For example, 170 'x'
        // plus ".png" is 174 bytes and keeps the first 160 'x'.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // GLib rebuilds any invalid UTF-8 left in the name, substituting a replacement character for
    // each bad sequence.
    if (!g_utf8_validate(out.data(), gssize(out.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(out.data(), gssize(out.size()));
        out = fixed;
        g_free(fixed);
    }
    // An empty result, from an empty name or one of only dots and spaces, becomes "attachment".
    return out.empty() ? std::string("attachment") : out;
}

kivo::Result<fs::path> write_new_file(const fs::path& folder, std::string_view name,
                                      const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // Creates the folder and its parents; a folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) return kivo::fail("could not create " + folder.string() + ": " + ec.message());
    std::string safe = safe_file_name(name);
    // Splits at the last dot so the counter goes before the extension. "Plan Q3.txt" yields stem
    // "Plan Q3" and ext ".txt"; with no dot, the whole name is the stem and ext is empty.
    std::size_t dot = safe.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? safe : safe.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : safe.substr(dot);
    // Tries the bare name, then counters 1 to 999, which is 1000 names in all, before giving up.
    for (int i = 0; i < 1000; ++i) {
        fs::path path = folder / (i == 0 ? safe : stem + " (" + std::to_string(i) + ")" + ext);
        // O_EXCL makes creation fail when the name exists, so nothing is replaced and no other
        // writer can share the file. O_NOFOLLOW refuses a symlink in the final position.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only an existing name moves on to the next counter; any other error ends the search.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return kivo::fail("could not create " + path.string() + ": " + std::strerror(errno));
        kivo::Status written = write_all(fd, bytes);
        // close can report a deferred write error, so its failure also counts, but only when the
        // write itself succeeded.
        if (written && ::close(fd) != 0) written = kivo::fail("could not write " + path.string());
        // A partly written file is removed, so a failure leaves no truncated copy under the new
        // name.
        if (!written) {
            ::unlink(path.c_str());
            return kivo::fail(written.error().message);
        }
        return path;
    }
    return kivo::fail("too many files named " + safe);
}

kivo::Result<fs::path> write_chosen_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary file sits beside the target and is hidden by its leading dot, so the final
    // rename stays within one folder. For example, "my plan.txt" gets ".my plan.txt.kivo-" plus
    // six random characters.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".kivo-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // Only a permission refusal falls back to writing in place. Other errors, such as a folder
    // that is not there, fail outright.
    if (fd < 0 && errno != EACCES && errno != EPERM)
        return kivo::fail("could not create " + path.string() + ": " + std::strerror(errno));
    if (fd < 0) {
        // A folder the user may not add to, holding a file they may write.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return kivo::fail("could not create " + path.string() + ": " + std::strerror(errno));
        kivo::Status written = write_all(fd, bytes);
        // close runs even after a failed write so the descriptor is released, but the write's
        // error message is the one kept.
        if (::close(fd) != 0 && written) written = kivo::fail("could not write " + path.string());
        if (!written) return kivo::fail(written.error().message);
        return path;
    }
    // mkostemp makes a private file: a replaced file keeps its mode, a new
    // one reads as any other.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
    // The new file now carries the old file's mode, or 0644, before any bytes are written into it.
    kivo::Status written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0)
        written = kivo::fail("could not write " + path.string() + ": " + std::strerror(errno));
    if (::close(fd) != 0 && written) written = kivo::fail("could not write " + path.string());
    // fsync has already pushed the bytes to disk, so the rename that makes them visible replaces
    // the target in one step. It runs only when every earlier step succeeded.
    if (written && ::rename(temp.c_str(), path.c_str()) != 0)
        written = kivo::fail("could not replace " + path.string() + ": " + std::strerror(errno));
    // On any failure the temporary is unlinked and the old file at path is left untouched.
    if (!written) {
        ::unlink(temp.c_str());
        return kivo::fail(written.error().message);
    }
    return path;
}

bool may_open_received(std::string_view name) {
    static constexpr std::array<std::string_view, 12> runnable = {".desktop", ".sh",  ".bash", ".py",
                                                                  ".pl",      ".run", ".bin",  ".appimage",
                                                                  ".jar",     ".exe", ".bat",  ".deb"};
    // Compares the lowered name's ending with each listed extension, so letter case does not
    // matter.
    std::string lowered = lower(name);
    // Any match refuses opening; a name with none of these endings may be opened.
    return std::none_of(runnable.begin(), runnable.end(),
                        [&](std::string_view ext) { return lowered.ends_with(ext); });
}

DesktopJobs::DesktopJobs(kivo_ui::BackgroundExecutor& executor, ExportFolders folders)
    : m_executor(executor),
      m_folders(std::move(folders)),
      m_imports(std::make_shared<kivo_ui::ResultChannel<attachments::ImportResult>>()),
      m_exports(std::make_shared<kivo_ui::ResultChannel<ExportResult>>()),
      m_stop(std::make_shared<std::atomic<bool>>(false)) {}

// Only the flag is set here. Member destruction, starting with m_dialogs, does the waiting.
DesktopJobs::~DesktopJobs() {
    *m_stop = true;
}

void DesktopJobs::import_dropped(attachments::ImportJob job) {
    // Counted before submitting, so busy() is true from this call until take_imports drains the
    // result.
    ++m_running;
    // The closure captures the channel and the job, not this object, so it reads nothing from
    // DesktopJobs after submission.
    m_executor.submit([out = m_imports, job = std::move(job)] {
        auto bytes = attachments::read_chosen_file(job.path);
        if (!bytes) {
            // Every path sends exactly one result tagged with the job's request, which keeps
            // m_running in step with take_imports.
            out->send({job.request, kivo::fail(bytes.error().message)});
            return;
        }
        // The shown name is taken from the path, and the bytes from the read.
        out->send({job.request, attachments::import_bytes(attachments::display_name(job.path), *bytes)});
    });
}

void DesktopJobs::import_clipboard_picture(attachments::ImportJob job) {
    ++m_running;
    // Only the request is kept; a clipboard picture has no path to read.
    m_executor.submit([out = m_imports, request = job.request] {
        // The attachment size limit is passed to the clipboard reader.
        auto read = kivo_ui::read_clipboard_image(attachments::max_attachment_bytes);
        if (!read) {
            out->send({request, kivo::fail(read.error().message)});
            return;
        }
        // A successful read can still hold nothing, and that is reported as its own failure.
        if (!*read) {
            out->send({request, kivo::fail("the clipboard holds no picture")});
            return;
        }
        // The MIME type picks the file name, for example "Pasted picture.webp".
        out->send({request, attachments::import_bytes(pasted_name((*read)->mime_type), (*read)->bytes)});
    });
}

void DesktopJobs::export_attachment(const Attachment& attachment, ExportPurpose purpose) {
    // A save goes to the dialog only when a chooser bus is known. It is then counted in m_asking,
    // not m_running.
    if (purpose == ExportPurpose::Save && !m_folders.chooser_bus.empty()) {
        save_with_dialog(attachment);
        return;
    }
    ++m_running;
    // Open copies go to the cache folder and saves to the downloads folder, both through
    // write_new_file, so repeated exports get numbered names.
    fs::path folder = purpose == ExportPurpose::Open ? m_folders.open : m_folders.save;
    // The folder, name and blob id are copied into the closure, so the job needs nothing from this
    // object.
    m_executor.submit([out = m_exports, purpose, folder, name = attachment.name(), blob = attachment.blob()] {
        // Both branches below overwrite path before the result is sent.
        ExportResult result{purpose, name, kivo::fail("")};
        auto bytes = blobstore::get(blob);
        if (!bytes)
            result.path = kivo::fail("the attachment is not on this machine");
        else
            result.path = write_new_file(folder, name, *bytes);
        out->send(std::move(result));
    });
}

void DesktopJobs::save_with_dialog(const Attachment& attachment) {
    ++m_asking;
    // Its thread starts with the first dialog: most sessions save nothing.
    if (!m_dialogs) m_dialogs = std::make_unique<kivo_ui::BackgroundExecutor>(1);
    // folders is a copy, so the job keeps working after this object is gone; the shared stop flag
    // is how it learns of that.
    m_dialogs->submit([out = m_exports, stop = m_stop, folders = m_folders, name = attachment.name(),
                       blob = attachment.blob()] {
        ExportResult result{ExportPurpose::Save, name, kivo::fail("")};
        auto bytes = blobstore::get(blob);
        if (!bytes) {
            result.path = kivo::fail("the attachment is not on this machine");
            out->send(std::move(result));
            return;
        }
        // The dialog proposes the cleaned name inside the downloads folder.
        kivo_ui::SaveFileRequest request{"Save as…", safe_file_name(name), folders.save, ""};
        // chosen is a Result of an optional path: an empty optional means the user cancelled, a
        // path means their choice, and an error means no dialog answered.
        auto chosen = kivo_ui::choose_save_file(request, {folders.chooser_bus}, *stop);
        // The window is going: whatever the dialog said, nobody waits for it.
        if (*stop) return;
        if (chosen && !*chosen) {
            // Cancelling is reported with cancelled set, and the test expects no toast for it.
            result.cancelled = true;
            result.path = kivo::fail("cancelled");
        } else if (chosen) {
            // The user already agreed to replace, so the chosen path is written exactly as given,
            // not numbered.
            result.path = write_chosen_file(**chosen, *bytes);
        } else {
            // No dialog to ask: the downloads folder, as without a desktop.
            result.path = write_new_file(folders.save, name, *bytes);
        }
        out->send(std::move(result));
    });
}

std::vector<attachments::ImportResult> DesktopJobs::take_imports() {
    std::vector<attachments::ImportResult> done = m_imports->drain();
    // Each drained result stands for one counted job; the min keeps the counter from going below
    // zero.
    m_running -= std::min(m_running, done.size());
    return done;
}

std::vector<ExportResult> DesktopJobs::take_exports() {
    std::vector<ExportResult> done = m_exports->drain();
    // Recomputes the condition export_attachment used, so each Save result decrements the same
    // counter it was added to.
    bool dialogs = !m_folders.chooser_bus.empty();
    for (const ExportResult& result : done) {
        std::size_t& count = dialogs && result.purpose == ExportPurpose::Save ? m_asking : m_running;
        // Subtracts one per result, never below zero.
        count -= std::min<std::size_t>(count, 1);
    }
    return done;
}

}  // namespace chat::app
