// The launcher's binding to its package: an area of fixed size in the launcher binary that the
// packaging kit stamps, in the copy it puts into a .deb or an .rpm, with that package's type and
// name (packaging/kit/ApplauncherBind.cmake). The launcher then asks its own package manager
// about that one package before it searches. A binding is only a hint: whatever it says is
// confirmed by the package manager, and a binding that does not confirm leads to the search.
//
// The area is the marker (the 15 characters "dorx-binding-v1" and a NUL, by which the kit finds
// the area in the file; no other byte of the launcher is read for it) and 240 bytes of text:
//   unbound: every byte 0, as built;
//   bound:   "deb:<name>" or "rpm:<name>", then 0 to the end.
// Anything else is a damaged area, taken as no binding.
#pragma once

#include "DorxLauncherAbi.h"

#include <cstddef>
#include <cstring>

#define DORX_BINDING_MARKER "dorx-binding-v1"

inline constexpr size_t kDorxBindingMarkerSize = sizeof DORX_BINDING_MARKER;
inline constexpr size_t kDorxBindingTextSize = 240;

struct DorxBindingArea {
    char marker[kDorxBindingMarkerSize];
    char text[kDorxBindingTextSize];
};
static_assert(sizeof(DorxBindingArea) == 256, "the kit stamps the area at a fixed layout");

enum class DorxBindingState { Unbound, Bound, Damaged };

struct DorxBinding {
    DorxBindingState state = DorxBindingState::Unbound;
    int32_t type = PackageTypeNone;  // PackageTypeDeb or PackageTypeRpm when bound
    const char* name = nullptr;      // into the text, when bound
    const char* fault = nullptr;     // what is wrong, when damaged
};

// What a binding text of kDorxBindingTextSize bytes says.
inline DorxBinding dorxReadBinding(const char* text) {
    DorxBinding binding;
    const char* end = static_cast<const char*>(memchr(text, '\0', kDorxBindingTextSize));
    if (end == nullptr) {
        binding.state = DorxBindingState::Damaged;
        binding.fault = "the binding area is not terminated";
        return binding;
    }
    for (const char* at = end; at < text + kDorxBindingTextSize; at++)
        if (*at != '\0') {
            binding.state = DorxBindingState::Damaged;
            binding.fault = "the binding area holds bytes after its text";
            return binding;
        }
    if (end == text)
        return binding;  // unbound

    binding.state = DorxBindingState::Damaged;
    if (strncmp(text, "deb:", 4) == 0)
        binding.type = PackageTypeDeb;
    else if (strncmp(text, "rpm:", 4) == 0)
        binding.type = PackageTypeRpm;
    else {
        binding.fault = "the binding area names no package type (deb: or rpm:)";
        return binding;
    }
    // A package name: a letter or digit, then letters, digits and + - . _ (so never an option).
    const char* name = text + 4;
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    bool valid = name < end && alnum(*name);
    for (const char* at = name; valid && at < end; at++)
        valid = alnum(*at) || strchr("+-._", *at) != nullptr;
    if (!valid) {
        binding.type = PackageTypeNone;
        binding.fault =
            "the binding area names a package with characters a package name cannot "
            "hold";
        return binding;
    }
    binding.state = DorxBindingState::Bound;
    binding.name = name;
    return binding;
}
