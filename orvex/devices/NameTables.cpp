/*
 * Holds fixed tables for DV transport modes and analog TV standards, and turns indices, names and
 * bit masks into one another by linear search. It also names the third-party filter locations.
 * Every lookup reads constant arrays, and only an unknown standard name writes to the process log.
 */
#include "orvex/devices/NameTables.h"

#include <iterator>
#include <vector>

#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"

namespace quorvid::orvex {

namespace {

struct DVMode {
    int mode;
    const char* label;
};
// DVCommandToMode takes a position in this table, not a mode, so inserting or reordering rows
// changes which mode each command index selects.
constexpr DVMode kDVModes[] = {
    {4296, "play"},
    {4297, "stop"},
    {4298, "freeze"},
    {4299, "thaw"},
    {4300, "ff"},
    {4301, "rew"},
    {4302, "record"},
    {4904, "record freeze"},
    {4303, "record strobe"},
    {4304, "fwd"},
    {4905, "rev"},
    {4305, "shuttle"},
    {5029, "fastest fwd"},
    {5030, "slowest fwd"},
    {5031, "fastest rev"},
    {5032, "slowest rev"},
};

struct StandardName {
    const char* name;
    std::uint32_t bit;
};
// PAL G comes last: indices into the list of a card's standards stay what
// they were for every card that does not offer it.
constexpr StandardName kStandards[] = {
    {"NTSC M", 0x1},      {"NTSC M J", 0x2},     {"NTSC 433", 0x4},         {"PAL B", 0x10},
    {"PAL D", 0x20},      {"PAL H", 0x80},       {"PAL I", 0x100},          {"PAL M", 0x200},
    {"PAL N", 0x400},     {"PAL 60", 0x800},     {"SECAM B", 0x1000},       {"SECAM D", 0x2000},
    {"SECAM G", 0x4000},  {"SECAM H", 0x8000},   {"SECAM K", 0x10000},      {"SECAM K1", 0x20000},
    {"SECAM L", 0x40000}, {"SECAM L1", 0x80000}, {"PAL N COMBO", 0x100000}, {"PAL G", 0x40},
};

} // namespace

int DVCommandToMode(int CommandIndex)
{
    if (CommandIndex < 0 || CommandIndex >= int(std::size(kDVModes)))
        return 0;
    return kDVModes[CommandIndex].mode;
}

std::string DVModeName(int Mode)
{
    // 0 is what DVCommandToMode gives for an out-of-range index, so it gets its own name before
    // the search; any other unlisted mode reads "not supported".
    if (Mode == 0)
        return "not in VCR mode";
    for (const auto& entry : kDVModes)
        if (entry.mode == Mode)
            return entry.label;
    return "not supported";
}

std::uint32_t AnalogStandardFromName(const std::string& Name)
{
    // Matching is exact and case-sensitive: "pal b" is unknown, so it yields NTSC M after the
    // error is logged.
    for (const auto& entry : kStandards)
        if (Name == entry.name)
            return entry.bit;
    WriteLog('\0', kLogRed, "ERROR: invalid tv format");
    return 0x1;
}

std::string AnalogStandardNames(std::uint32_t Mask)
{
    std::vector<std::string> names;
    // Names come out in table order, not bit order: mask 0x51 gives NTSC M, PAL B, then PAL G.
    for (const auto& entry : kStandards)
        if (Mask & entry.bit)
            names.push_back(entry.name);
    return JoinLines(names);
}

std::string AnalogStandardName(std::uint32_t Bit)
{
    // Matches a single bit exactly; a mask with more than one bit set, or 0, gives "".
    for (const auto& entry : kStandards)
        if (Bit == entry.bit)
            return entry.name;
    return {};
}

std::string FilterLocationName(int Location)
{
    switch (Location) {
    case tpf_VideoSource:
        return "video source";
    case tpf_VideoPreview:
        return "video preview";
    case tpf_VideoCapture:
        return "video capture";
    case tpf_AudioSource:
        return "audio source";
    case tpf_AudioRender:
        return "audio render";
    case tpf_AudioRecording:
        // tpf_AudioRecording is named "audio capture"; a location outside the enum gives "".
        return "audio capture";
    default:
        return {};
    }
}

int AlternateTuningSpace(int CountryCode)
{
    // Adds a fixed offset to the country code, so 44 gives 99990044.
    return CountryCode + 99990000;
}

} // namespace quorvid::orvex
