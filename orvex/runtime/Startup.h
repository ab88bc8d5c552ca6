// Process-wide start-up of the capture components, the audio format table
// behind the AudioFormat property, and the small file and disk helpers the
// engine uses for storage folders and recording files.
//
// Temporary files live in a private folder per process,
// $TMPDIR/quorvid-<uid>/<pid>-XXXXXX (mode 0700, made with mkdtemp). The
// process holds an flock on "<folder>/.lock" for its life; start-up removes
// only sibling folders whose lock nobody holds any more (their process has
// ended), never anything else in the shared temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvid::orvex {

// --- start-up ---------------------------------------------------------------

enum TStartupState : int { ss_NotStarted = 0, ss_Running = 1, ss_Done = 2 };
TStartupState GlobalStartupState();

// Runs once per process (until GlobalShutdown): cleans leftovers of ended
// processes, seeds the random names, registers the graph-notification event
// type, builds the device lists (through the hooks of RuntimeSyncManager.h)
// and the audio format names.
void GlobalInit();
// Undoes GlobalInit: frees the device lists, removes the private temporary
// folder; a later GlobalInit starts afresh.
void GlobalShutdown();

// The event type through which graph events reach a component (a registered
// Qt event type, one per process); 0 before GlobalInit.
int GraphNotifyEventType();

// --- audio formats ----------------------------------------------------------

enum TAudioFormat : int {
    af_default = 0,
    af_8000_8b_1ch,
    af_8000_8b_2ch,
    af_8000_16b_1ch,
    af_8000_16b_2ch,
    af_11025_8b_1ch,
    af_11025_8b_2ch,
    af_11025_16b_1ch,
    af_11025_16b_2ch,
    af_16000_8b_1ch,
    af_16000_8b_2ch,
    af_16000_16b_1ch,
    af_16000_16b_2ch,
    af_22050_8b_1ch,
    af_22050_8b_2ch,
    af_22050_16b_1ch,
    af_22050_16b_2ch,
    af_32000_8b_1ch,
    af_32000_8b_2ch,
    af_32000_16b_1ch,
    af_32000_16b_2ch,
    af_44100_8b_1ch,
    af_44100_8b_2ch,
    af_44100_16b_1ch,
    af_44100_16b_2ch,
    af_48000_8b_1ch,
    af_48000_8b_2ch,
    af_48000_16b_1ch,
    af_48000_16b_2ch,
};
inline constexpr int kAudioFormatCount = 29;

// The PCM fields of a wave format; the format tag and the extra size are left
// to the caller.
struct TWaveFormat {
    std::uint16_t FormatTag = 1;
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSec = 0;
    std::uint32_t AvgBytesPerSec = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t ExtraSize = 0;
};

// Fills Format for Value; false (Format untouched) when Value is not 0..28.
bool AudioFormatOf(int Value, TWaveFormat& Format);
// "default", then "8000 Hz, 8-bit Mono" ... "48000 Hz, 16-bit Stereo"; CR LF
// between lines.
std::string BuildAudioFormatsText();
// Built by GlobalInit.
std::string AudioFormatsText();

// Ten lines, one per capture-driver number; "." where no driver exists (this
// platform has none of that driver model).
std::string VfwDriverNamesText();

// --- temporary files --------------------------------------------------------

// The process's private folder, made on first use; empty when it cannot be.
std::filesystem::path ProcessTempFolder();
// Removes the process's private folder with what is left in it.
void RemoveProcessTempFolder();
// Removes the private folders of processes that have ended. Nothing else.
void CleanupTempFiles();
// The shared parent of the private folders ($TMPDIR/quorvid-<uid>); made with
// mode 0700 and checked to be ours (not a link, owned by us, no group/other
// access); empty when that fails.
std::filesystem::path PrivateTempRoot();

// Prefix + a random decimal number from 0 to 2147483646. Any thread.
std::string RandomName(const std::string& Prefix);

// --- disks and folders ------------------------------------------------------

inline constexpr std::uint64_t kMinimumFreeBytes = 25000000;

// Free bytes available to us on the file system that holds Path (or its
// nearest existing parent); nullopt when that cannot be found out.
std::optional<std::uint64_t> FreeBytesOf(const std::filesystem::path& Path);
// False for an empty path or below kMinimumFreeBytes. When the free space
// cannot be found out the answer is true, and a warning goes to the process
// log, so a failed query never passes silently.
bool HasEnoughFreeSpace(const std::filesystem::path& Path);
bool HasEnoughFreeSpaceBytes(std::optional<std::uint64_t> FreeBytes);

enum TDriveKind : int { dk_Other = 0, dk_Network = 1, dk_ReadOnlyMedia = 2 };
// 1 for network file systems (NFS, SMB/CIFS, 9P, Ceph, AFS, ...), 2 for optical
// media (ISO 9660, UDF), 0 otherwise or when unknown.
int DriveKind(const std::filesystem::path& Path);

bool DirectoryExists(const std::filesystem::path& Path);
// True for an empty path or when the folder exists or could be made with its
// parents; false when it (or a parent) cannot be created.
bool ForceDirectories(const std::filesystem::path& Path);
// Makes sure the folder of FileName exists; false when it cannot be made.
bool CreateFileFolder(const std::filesystem::path& FileName);

} // namespace quorvid::orvex
