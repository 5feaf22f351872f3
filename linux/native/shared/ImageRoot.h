// An image's layout as the launcher library and the runtime launch libraries see it: each lies
// in the image's lib/, so the image (what $APPDIR stands for) is the directory two levels above
// a library's real file.
#pragma once

#include <string>

// The image of the library whose real (symbolic links resolved) file is `libraryPath`.
inline std::string imageRootOfLibrary(const std::string& libraryPath) {
    std::string root = libraryPath;
    for (int level = 0; level < 2; level++) {
        const size_t slash = root.rfind('/');
        if (slash == std::string::npos)
            return ".";
        root.erase(slash == 0 ? 1 : slash);
    }
    return root;
}
