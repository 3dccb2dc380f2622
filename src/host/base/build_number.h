#pragma once

namespace tremolynx {

// The program's build: the movie hears it as "version", the about box shows it, and an update
// is offered only for a higher one.
inline constexpr int kBuildNumber = 9;

}  // namespace tremolynx
