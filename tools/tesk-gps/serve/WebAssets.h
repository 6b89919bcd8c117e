// The files of the web page (serve/web/), built into the tool: CMake writes
// their text into WebAssets.cpp in the build folder. Not installed.
#pragma once

#include <cstddef>
#include <string>

namespace teskgps {

struct WebAsset {
    const char* path;  // "/", "/app.js", "/style.css"
    const char* type;  // its Content-Type
    const char* body;
    std::size_t size;
};

// The file served at `path`, or null.
const WebAsset* FindWebAsset(const std::string& path);

}  // namespace teskgps
