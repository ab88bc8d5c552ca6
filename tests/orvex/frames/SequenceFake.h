#pragma once
// A sequence source as the synchronisation manager behaves: the next number
// with its file created empty (O_EXCL, skipping numbers whose file exists),
// a give-back of the last number, and a switch to make reservations fail.

#include "orvex/frames/CaptureFileNames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace quorvid::test {

class FakeSequence : public orvex::TSequenceSource {
public:
    int Next = 1;
    bool Fail = false;
    std::vector<int> GivenBack;

    bool Reserve(const std::filesystem::path& Folder, const std::string& Prefix, const std::string& Extension,
                 orvex::TSequenceReservation& Out, std::string& Error) override
    {
        if (Fail) {
            Error = "the counter is unavailable";
            return false;
        }
        for (;;) {
            const int Number = Next++;
            char Digits[16];
            std::snprintf(Digits, sizeof Digits, "%06d", Number);
            const auto File = Folder / (Prefix + Digits + "." + Extension);
            const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (Fd >= 0) {
                ::close(Fd);
                Out = {Number, 0, File};
                return true;
            }
            if (errno != EEXIST) {
                Error = std::strerror(errno);
                return false;
            }
        }
    }

    void GiveBack(const orvex::TSequenceReservation& Reservation) override
    {
        GivenBack.push_back(Reservation.Number);
        if (Reservation.Number == Next - 1)
            --Next;
    }
};

} // namespace quorvid::test
