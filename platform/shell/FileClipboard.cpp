/*
 * Builds the three clipboard formats for a file list in one pass, taking the URL forms from
 * fileUrl.
 */
#include "platform/shell/FileClipboard.h"

#include "platform/shell/FileUrl.h"

namespace quorvid::platform {

FileClipboard buildFileClipboard(const std::vector<std::filesystem::path>& files)
{
    FileClipboard out;
    if (files.empty())
        return out;
    out.gnomeCopiedFiles = "copy";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string url = fileUrl(files[i]);
        out.uriList += url + "\r\n";
        out.gnomeCopiedFiles += "\n" + url;
        // Separators go only between paths: two files give "a\nb" with no trailing newline.
        if (i > 0)
            out.plainText += "\n";
        out.plainText += files[i].string();
    }
    return out;
}

} // namespace quorvid::platform
