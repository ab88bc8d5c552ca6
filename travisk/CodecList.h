#pragma once
// The recorder's codec list: the installed compressors in a stable order, with
// their names and FOURCCs, built once per process from the codec table of
// platform/codecs. Lookups by list index feed the exports SetVideoCodeIndex,
// GetVideoCodeStr, SetDefautVideoCodec and VCMConfigDlg and the start of a
// recording.
//
// An index outside the list is treated like an entry without a handler: the
// lookup gives 0 and the recording takes the AVI file service route.
//
// Everything here runs on the host's GUI thread (the exports are called from
// there); the list itself is built under a lock and never changes afterwards,
// so a recording thread may read it. Nothing here throws.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::travisk {

// One list entry.
struct CodecInfo {
    std::string name;           // at most 255 bytes, shown in the codec list
    uint32_t headerFourcc = 0;  // FOURCC the codec's AVI streams carry (the table's, never 0)
    uint32_t handler = 0;       // compressor FOURCC; 0: cannot compress on the direct path
    int32_t defaultQuality = 0; // 0..10000 (0 when the codec has no quality setting)
    int32_t defaultKeyRate = 0; // key frame every N frames
    int32_t supportsQuality = 0;
};

// Builds the list on its first call; later calls return at once.
void BuildVideoCodecList();
// Fills the list from the codec table; returns the number of entries.
int EnumVideoCodecs();
// The list (built on first use).
const std::vector<CodecInfo>& videoCodecList();

// Handler FOURCC of entry `index`, or 0 when the list is empty, the index lies
// outside it, or the entry has no handler.
uint32_t GetVideoCodecFcc(int32_t index);

// The text of GetVideoCodeStr: one blank, then every name followed by "\n".
std::string videoCodecNamesText();

// SetVideoCodeIndex: stores the index (any value) and returns the lookup.
uint32_t setVideoCodeIndex(int32_t index);

// SetDefautVideoCodec: selects the last entry whose handler is "MSVC" and
// returns "MSVC"; with none, the index keeps its value and 0 is returned.
uint32_t setDefaultVideoCodec();

// VCMConfigDlg: shows the configuration dialog of entry `index` owned by
// `parent`; 1 when the user accepted it, 0 when cancelled, when the entry
// has nothing to configure, lies outside the list, or no GUI is running.
int32_t vcmConfigDlg(int32_t index, QWidget* parent);

// The holder of the codec whose dialog was last asked for. Its settings live
// in the codec table (remembered for the process), so the next recording with
// that codec uses what the user chose.
class CCodecConfig {
public:
    enum Mode : int32_t { ModeQuery = 0, ModeCompress = 1 };

    // Holds the codec with this handler; replaces a held codec of another
    // handler or mode. False when no such codec is installed.
    bool Open(uint32_t handler, int32_t mode);
    // Shows the held codec's dialog: 1 accepted, 0 cancelled / nothing held /
    // nothing to configure / no GUI.
    int32_t Configure(QWidget* parent);
    // Releases the held codec and empties the holder.
    void Close();
    // Empties the holder without releasing.
    void Reset();

    uint32_t handler() const { return handler_; }
    int32_t mode() const { return mode_; }
    bool isOpen() const { return open_; }
    // Default quality read back after the last accepted dialog.
    int32_t quality() const { return quality_; }

private:
    bool open_ = false;
    uint32_t handler_ = 0;
    int32_t mode_ = ModeQuery;
    int32_t quality_ = 0;
};

// The process's one holder (used by vcmConfigDlg).
CCodecConfig& codecConfigHolder();

// ---- test seams ------------------------------------------------------------
// The list is the process's, as the library's is; tests replace it with these
// entries (marking it built), or forget it so that the next use builds it
// again from the codec table.
void replaceVideoCodecListForTests(std::vector<CodecInfo> entries);
void forgetVideoCodecListForTests();

} // namespace quorvid::travisk
