#pragma once
// Registration of the ASF elements, shared between their sources.

#include "platform/media/asf/AsfWriter.h"

namespace quorvid::platform::media::asf {

bool RegisterWmvEncoder();
bool RegisterAsfWriterBin();
bool RegisterAsfStreamHeader();

} // namespace quorvid::platform::media::asf
