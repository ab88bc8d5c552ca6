/*
 * Builds the codec list once from the installed codec table under a lock, and answers the index
 * lookups the exports share. videoCodecList builds the list on first use, so the handler lookup,
 * the name text, the default selection and the dialog all see the same entries. A throw while
 * filling leaves the list empty but still marked built. One process-wide holder keeps the codec
 * whose dialog was opened, by handler and mode, and rereads its quality after an accepted dialog.
 */
#include "travisk/CodecList.h"

#include "platform/codecs/CodecDialog.h"
#include "platform/codecs/Codecs.h"
#include "travisk/State.h"

#include <mutex>

namespace quorvid::travisk {

namespace {

// Byte limit for a name; limitName cuts longer names back to a UTF-8 character start.
constexpr size_t kMaxNameBytes = 255;

std::mutex g_listLock;
std::vector<CodecInfo> g_list;
bool g_built = false;

// Names are kept to 255 bytes, cut at a character boundary of the UTF-8 text.
std::string limitName(const std::string& name)
{
    if (name.size() <= kMaxNameBytes)
        return name;
    size_t cut = kMaxNameBytes;
    // Steps back over continuation bytes (10xxxxxx) so no character is split; a three-byte
    // character at bytes 254..256 gives cut 254, keeping 254 bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

} // namespace

int EnumVideoCodecs()
{
    // Takes no lock itself (BuildVideoCodecList holds it), and moves the entries in only after the
    // loop, so a throw leaves g_list as it was.
    std::vector<CodecInfo> entries;
    for (const auto& codec : platform::installedCodecs()) {
        CodecInfo info;
        info.name = limitName(codec.name);
        info.handler = codec.fourcc;
        // The AVI header names the codec that really wrote the data.
        info.headerFourcc = codec.fourcc;
        info.defaultQuality = codec.defaultQuality;
        info.defaultKeyRate = codec.defaultKeyRate;
        info.supportsQuality = codec.supportsQuality ? 1 : 0;
        entries.push_back(std::move(info));
    }
    g_list = std::move(entries);
    return static_cast<int>(g_list.size());
}

void BuildVideoCodecList()
{
    std::lock_guard lock(g_listLock);
    // g_built is set even when enumeration threw, so a failed build stays empty until
    // forgetVideoCodecListForTests.
    if (g_built)
        return;
    try {
        EnumVideoCodecs();
    } catch (...) {
        g_list.clear();
    }
    g_built = true;
}

const std::vector<CodecInfo>& videoCodecList()
{
    BuildVideoCodecList();
    return g_list;
}

uint32_t GetVideoCodecFcc(int32_t index)
{
    const auto& list = videoCodecList();
    // The program may pass its initial index 5 with a shorter list; outside
    // the list behaves like an entry without a handler.
    if (list.empty() || index < 0 || static_cast<size_t>(index) >= list.size())
        return 0;
    return list[static_cast<size_t>(index)].handler;
}

std::string videoCodecNamesText()
{
    std::string text = " ";
    for (const auto& entry : videoCodecList()) {
        text += entry.name;
        text += '\n';
    }
    return text;
}

uint32_t setVideoCodeIndex(int32_t index)
{
    m_uVideoCodeIndex = index;
    return GetVideoCodecFcc(index);
}

uint32_t setDefaultVideoCodec()
{
    const auto& list = videoCodecList();
    uint32_t result = 0;
    // Walks from the end so the last MSVC entry wins; with none, m_uVideoCodeIndex is left
    // untouched.
    for (size_t i = list.size(); i-- > 0;) {
        if (GetVideoCodecFcc(static_cast<int32_t>(i)) == platform::kFourccMSVC) {
            m_uVideoCodeIndex = static_cast<int32_t>(i);
            result = platform::kFourccMSVC;
            break;
        }
    }
    return result;
}

CCodecConfig& codecConfigHolder()
{
    static CCodecConfig holder;
    return holder;
}

int32_t vcmConfigDlg(int32_t index, QWidget* parent)
{
    try {
        const uint32_t handler = GetVideoCodecFcc(index);
        CCodecConfig& holder = codecConfigHolder();
        if (!holder.Open(handler, CCodecConfig::ModeQuery))
            return 0;
        return holder.Configure(parent);
    } catch (...) {
        return 0;
    }
}

bool CCodecConfig::Open(uint32_t handler, int32_t mode)
{
    // The same handler and mode keep the current hold without reading the quality again.
    if (open_ && handler_ == handler && mode_ == mode)
        return true;
    if (open_)
        Close();
    // Handler 0 (no handler or an index outside the list) skips the lookup and fails, so
    // vcmConfigDlg returns 0.
    const platform::CodecDescriptor* codec = handler != 0 ? platform::findCodec(handler) : nullptr;
    if (!codec)
        return false;
    open_ = true;
    handler_ = handler;
    mode_ = mode;
    quality_ = platform::effectiveCodecSettings(*codec).quality;
    return true;
}

int32_t CCodecConfig::Configure(QWidget* parent)
{
    if (!open_)
        return 0;
    if (!platform::showCodecConfigDialog(handler_, parent))
        return 0;
    // The quality is read again because an accepted dialog may have changed the codec table's
    // settings.
    if (const platform::CodecDescriptor* codec = platform::findCodec(handler_))
        quality_ = platform::effectiveCodecSettings(*codec).quality;
    return 1;
}

void CCodecConfig::Close()
{
    // The codec's settings stay remembered by the codec table; only the hold
    // on the codec ends.
    Reset();
}

void CCodecConfig::Reset()
{
    open_ = false;
    handler_ = 0;
    mode_ = ModeQuery;
    quality_ = 0;
}

void replaceVideoCodecListForTests(std::vector<CodecInfo> entries)
{
    std::lock_guard lock(g_listLock);
    g_list = std::move(entries);
    g_built = true;
}

void forgetVideoCodecListForTests()
{
    std::lock_guard lock(g_listLock);
    g_list.clear();
    g_built = false;
}

} // namespace quorvid::travisk
