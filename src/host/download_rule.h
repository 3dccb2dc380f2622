#pragma once

#include <string>

namespace tremolynx {

// Where the movie may have MIDI files fetched from.
//
// The address the movie names is its argument text, with the base address put in front when the
// text holds no colon (joined as they are, no slash added).
std::string ResolveMidiFileAddress(const std::string& args, const std::string& base_url);

// With the domain "localhost" every address is accepted, local paths included. Otherwise the
// address must be an http:// or https:// address (scheme in lower case) without a user name or
// password, and, unless the domain is empty, its host must be the domain, or its host:port when
// the domain names a port, compared without regard to letter case. Anything else is refused.
bool IsDownloadAllowed(const std::string& address, const std::string& domain);

// The same rule without the "localhost" exception: only http:// and https:// addresses, on the
// domain's host (any host when the domain is empty), whatever the domain is called.
bool IsWebDownloadAllowed(const std::string& address, const std::string& domain);

}  // namespace tremolynx
