/*
 * Chooses and reserves the paths that frame captures are written to. BuildAutoFileName checks the
 * prefix and extension and makes sure the storage folder exists. It then either asks the sequence
 * source for a numbered name or claims a date-time name by creating an empty placeholder with
 * O_EXCL. The caller writes over that placeholder; after a failed write, ReleaseAutoFileName hands
 * the number back and deletes the file only while it is still empty. MakeCaptureFileName turns a
 * name the application gives into a full, normalised path with the extension its kind requires.
 * Every failure goes through the optional report callback as an error.
 */
#include "orvex/frames/CaptureFileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::orvex {

namespace fs = std::filesystem;

namespace {

// The severity is always sev_Error here; an empty Report drops the message without a trace.
void Tell(const TReportFn& Report, TLogType Code, const std::string& Message)
{
    if (Report)
        Report(Code, sev_Error, Message);
}

std::string SystemError(int Code)
{
    char Buffer[256];
    // The returned char pointer is copied into the std::string before Buffer goes out of scope.
    return strerror_r(Code, Buffer, sizeof Buffer);
}

std::string Lower(std::string Text)
{
    // Only ASCII A..Z are lowered and every other byte passes through unchanged, which is enough
    // to match "JPG" against "jpg".
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    return Text;
}

// Creates Folder with its parents when it is missing; reports when it cannot.
bool EnsureFolder(const fs::path& Folder, const TReportFn& Report)
{
    // An empty folder means names relative to the current directory, so nothing is created or
    // checked.
    if (Folder.empty())
        return true;
    std::error_code Error;
    // The error from create_directories is not looked at; the second is_directory decides, and it
    // also succeeds when another process created the folder in between.
    if (!fs::is_directory(Folder, Error))
        fs::create_directories(Folder, Error);
    if (fs::is_directory(Folder, Error))
        return true;
    Tell(Report, e_failed_to_create_directory, "cannot create directory: " + Folder.string());
    return false;
}

// Creates File empty, failing when it exists. 0: done; otherwise the errno.
int CreatePlaceholder(const fs::path& File)
{
    // O_CREAT with O_EXCL fails with EEXIST whenever the name exists in any form, including as a
    // symlink, so no existing file is opened or truncated. The process umask reduces the 0666
    // mode.
    const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (Fd < 0)
        return errno;
    ::close(Fd);
    return 0;
}

void RemoveIfEmptyFile(const fs::path& File)
{
    struct stat St {};
    // lstat does not follow links, so only a regular zero-length file at that exact path is
    // unlinked; a written file or a link in its place stays.
    if (!File.empty() && ::lstat(File.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_size == 0)
        ::unlink(File.c_str());
}

} // namespace

std::string ExtensionOfKind(int Kind, const std::string& Extension)
{
    // Kind alone decides the extension for BMP and JPEG and ignores Extension; any other kind
    // value, not only kFileKindOther, passes Extension through unchanged.
    switch (Kind) {
    case kFileKindBmp:
        return "bmp";
    case kFileKindJpeg:
        return "jpg";
    default:
        return Extension;
    }
}

bool IsSafeFilePrefix(std::string_view Prefix)
{
    // The three-character view includes the NUL byte, where a plain literal would end. ".." is
    // refused anywhere, so "a..b" fails as well as "../x".
    return Prefix.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           Prefix.find("..") == std::string_view::npos;
}

bool BuildAutoFileName(const TAutoFileNameSettings& Settings, int Kind, const std::string& Extension,
                       TReservedFileName& Out, const TReportFn& Report)
{
    // Out is reset first, so a failed call never leaves a File or Source for ReleaseAutoFileName
    // to act on.
    Out = TReservedFileName();
    const std::string Ext = ExtensionOfKind(Kind, Extension);
    if (!IsSafeFilePrefix(Settings.Prefix)) {
        Tell(Report, e_failed_to_create_file,
             "the file prefix \"" + Settings.Prefix +
                 "\" is refused: it may not hold \"/\", \"\\\" or \"..\"");
        return false;
    }
    // The extension must pass the same test as the prefix. An empty one is refused because other
    // kinds take Extension as given, and it may be empty.
    if (!IsSafeFilePrefix(Ext) || Ext.empty()) {
        Tell(Report, e_failed_to_create_file, "the file extension \"" + Ext + "\" is refused");
        return false;
    }
    if (!EnsureFolder(Settings.Folder, Report))
        return false;

    if (Settings.Mode == fn_Sequential) {
        if (Settings.Sequence == nullptr) {
            Tell(Report, e_failed_to_create_file,
                 "no sequential file numbers: the synchronisation manager is gone");
            return false;
        }
        TSequenceReservation Reservation;
        std::string Error;
        if (!Settings.Sequence->Reserve(Settings.Folder, Settings.Prefix, Ext, Reservation, Error)) {
            Tell(Report, e_failed_to_create_file,
                 "cannot reserve a sequential file name in " + Settings.Folder.string() + ": " + Error);
            return false;
        }
        // The source has already created the file. Its path and number are copied out before the
        // reservation is moved, and Source is kept so that the release goes back to the same
        // source.
        Out.File = Reservation.File;
        Out.SequenceNumber = Reservation.Number;
        Out.Reservation = std::move(Reservation);
        Out.Source = Settings.Sequence;
        return true;
    }

    const platform::DateTime Now = Settings.Clock ? Settings.Clock() : platform::localDateTimeNow();
    const std::string Stamp = platform::FormatDateTime("yymmdd_hhmmss_zzz", Now);
    int Failure = 0;
    // Names are tried in order: prefix + stamp + "." + ext, then with "_2", "_3" up to "_1000".
    // EEXIST moves on to the next suffix and any other errno stops at once. For example, two
    // captures in the same millisecond get <prefix><stamp>.jpg and <prefix><stamp>_2.jpg.
    for (int Attempt = 1; Attempt <= 1000; ++Attempt) {
        const std::string Suffix = Attempt == 1 ? std::string() : "_" + std::to_string(Attempt);
        const fs::path File = Settings.Folder / (Settings.Prefix + Stamp + Suffix + "." + Ext);
        Failure = CreatePlaceholder(File);
        if (Failure == 0) {
            Out.File = File;
            return true;
        }
        if (Failure != EEXIST) {
            Tell(Report, e_failed_to_create_file,
                 "cannot create " + File.string() + ": " + SystemError(Failure));
            return false;
        }
    }
    // Reached only when all 1000 names gave EEXIST.
    Tell(Report, e_failed_to_create_file,
         "cannot create a file named " + Settings.Prefix + Stamp + "." + Ext + " in " +
             Settings.Folder.string() + ": every variant is taken");
    return false;
}

void ReleaseAutoFileName(const TReservedFileName& Name)
{
    // A sequential number goes back to its source first; a date-time name has no source and only
    // loses its placeholder.
    if (Name.Source != nullptr)
        Name.Source->GiveBack(Name.Reservation);
    RemoveIfEmptyFile(Name.File);
}

fs::path MakeCaptureFileName(const std::string& FileName, int Kind, const TReportFn& Report)
{
    std::error_code Error;
    // A relative name is resolved against the current working directory; a name ending in a
    // separator has no file name and is refused.
    fs::path Full = fs::absolute(fs::path(FileName), Error);
    if (Error || !Full.has_filename()) {
        Tell(Report, e_failed_to_create_file, "not a file name: " + FileName);
        return {};
    }
    // Lexical normalisation drops "." and ".." components without touching the file system, so
    // parent_path below is the folder actually created.
    Full = Full.lexically_normal();
    if (!EnsureFolder(Full.parent_path(), Report))
        return {};

    // Because Extension is empty here, kinds other than BMP and JPEG keep whatever extension the
    // name has.
    const std::string Wanted = ExtensionOfKind(Kind, std::string());
    if (Wanted.empty())
        return Full;
    const std::string Current = Full.extension().string(); // with its dot, "" when none
    // For example, "shot" becomes "shot.jpg", "shot.JPG" stays as given, and "shot.png" becomes
    // "shot.jpg"; for "a.tar.gz" only ".gz" is compared and replaced.
    if (Current.empty())
        Full += "." + Wanted;
    else if (Lower(Current.substr(1)) != Wanted)
        Full.replace_extension(Wanted);
    return Full;
}

} // namespace quorvid::orvex
