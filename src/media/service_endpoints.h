#pragma once

#include <string>

namespace media {

// The program's live server (players catalogue, presence images) as an HTTPS origin without a
// trailing "/", and the public host name of the content-proxy server. Both can be pointed elsewhere
// at start-up (and by tests); any thread may read them.
std::string live_server_base_url();
void set_live_server_base_url(std::string url);

std::string content_proxy_host();
void set_content_proxy_host(std::string host);

} // namespace media
