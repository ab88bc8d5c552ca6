#pragma once
// A fake sendmail for mail tests, and a reader that parses a mail back with
// Python's email package (an independent MIME implementation).

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <QJsonObject>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::test {

// Writes a sendmail script into a fresh folder and makes that folder the
// whole of $PATH while the object lives. The script records its arguments
// and the message it is given, then says stderrText and exits with exitCode.
class FakeSendmail {
public:
    explicit FakeSendmail(int exitCode = 0, const std::string& stderrText = "");

    bool ran() const;
    std::string message() const;
    std::vector<std::string> arguments() const;
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path messageFile() const { return dir_ / "message"; }

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

// The mail in file as Python's email package reads it (see fixtures/parse_mail.py).
QJsonObject parseMail(const std::filesystem::path& file);

std::string toHex(const std::string& bytes);

} // namespace quorvid::test
