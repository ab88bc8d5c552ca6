// Build-time tool: packs a library file in the filter image format and writes
// a C++ source that hands the packed stream and its checksum to the loader.
//
//     torvex_pack <library file> <output .cpp> <function name>
//
// The output is written beside its final name and renamed into place, so an
// interrupted build never leaves half a source behind.
#include "orvex/filters/FilterImage.h"
#include "platform/log/Log.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

const quorvid::platform::LogCategory kLog{"torvex-pack"};

using quorvid::platform::logError;

bool IsIdentifier(const std::string& Name)
{
    if (Name.empty() || std::isdigit(static_cast<unsigned char>(Name[0])))
        return false;
    for (char C : Name)
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_')
            return false;
    return true;
}

std::string Hex(std::uint32_t Value, int Digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string Text(static_cast<std::size_t>(Digits), '0');
    for (int I = Digits - 1; I >= 0; --I, Value >>= 4)
        Text[static_cast<std::size_t>(I)] = kDigits[Value & 0xF];
    return Text;
}

std::string Source(const std::vector<std::uint8_t>& Packed, std::uint32_t Checksum,
                   const std::string& Function, const std::string& From)
{
    std::string Out;
    Out.reserve(Packed.size() * 4 + Packed.size() / 8 + 1024);
    Out += "// Generated at build time by torvex_pack from " + From + ": the run-length\n";
    Out += "// packed library and the checksum of its unpacked bytes. Do not edit.\n";
    Out += "#include \"orvex/filters/FilterImage.h\"\n\nnamespace {\n\n";
    // A string literal compiles far faster than a list of numbers; the array
    // keeps room for its terminating zero, which is not part of the image.
    Out += "alignas(16) const unsigned char kPacked[" + std::to_string(Packed.size() + 1) + "] =\n";
    for (std::size_t I = 0; I < Packed.size(); I += 32) {
        Out += "    \"";
        for (std::size_t J = I; J < Packed.size() && J < I + 32; ++J)
            Out += "\\x" + Hex(Packed[J], 2);
        Out += "\"\n";
    }
    if (Packed.empty())
        Out += "    \"\"\n";
    Out += "    ;\n\n} // namespace\n\n";
    Out += "namespace quorvid::orvex::filters {\n\n";
    Out += "bool " + Function + "(TFilterImage& Image);\n\n";
    Out += "bool " + Function + "(TFilterImage& Image)\n{\n";
    Out += "    Image.Data = kPacked;\n";
    Out += "    Image.Size = " + std::to_string(Packed.size()) + ";\n";
    Out += "    Image.Checksum = 0x" + Hex(Checksum, 8) + "u;\n";
    Out += "    return true;\n}\n\n} // namespace quorvid::orvex::filters\n";
    return Out;
}

} // namespace

int main(int Argc, char** Argv)
{
    namespace fs = std::filesystem;
    using namespace quorvid::orvex::filters;
    if (Argc != 4 || !IsIdentifier(Argv[3])) {
        logError(kLog, "usage: torvex_pack <library file> <output .cpp> <function name>");
        return 2;
    }
    const fs::path Input = Argv[1];
    const fs::path Output = Argv[2];
    std::ifstream In(Input, std::ios::binary);
    const std::vector<std::uint8_t> Library((std::istreambuf_iterator<char>(In)),
                                            std::istreambuf_iterator<char>());
    if (!In.eof() && In.fail()) {
        logError(kLog, "cannot read " + Input.string());
        return 1;
    }
    if (Library.empty() || Library.size() > kMaxUnpackedImageSize) {
        logError(kLog, Input.string() + " is empty or larger than an image may be");
        return 1;
    }
    const std::vector<std::uint8_t> Packed = PackFilterImage(Library.data(), Library.size());
    // Never ship an image the loader would refuse.
    std::vector<std::uint8_t> Check;
    std::string Why;
    if (!UnpackFilterImage(Packed.data(), Packed.size(), Check, Why) || Check != Library) {
        logError(kLog, "the packed image does not unpack to the library: " + Why);
        return 1;
    }
    const std::string Text = Source(Packed, FilterImageChecksum(Library.data(), Library.size()), Argv[3],
                                    Input.filename().string());
    const fs::path Temporary = Output.string() + ".part";
    {
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
        Out.close();
        if (!Out) {
            std::error_code Ec;
            fs::remove(Temporary, Ec);
            logError(kLog, "cannot write " + Temporary.string());
            return 1;
        }
    }
    std::error_code Ec;
    fs::rename(Temporary, Output, Ec);
    if (Ec) {
        fs::remove(Temporary, Ec);
        logError(kLog, "cannot rename the output into " + Output.string());
        return 1;
    }
    return 0;
}
