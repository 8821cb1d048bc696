// zolplay serve: the recordings and block files of one folder for review in a web browser.
//
// An HTTP server (cpp-httplib) on 127.0.0.1 unless another address is given. Every request
// carries the token printed at start (in the URL's `token` query once, then in a cookie); the
// client names items only by the ids of the server's own listing, so nothing of a request's path
// reaches the file system. Read-only: GET requests only, no CORS, bounded streams and requests.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

// `args[0]` is "serve"; the process exit code.
int cmd_serve(const std::vector<std::string>& args);

// The page's files: the HTML page, its script and its style sheet.
extern const char* const kServePage;
extern const char* const kServeScript;
extern const char* const kServeStyle;

}  // namespace zolplay
