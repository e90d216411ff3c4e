#pragma once
// Server-made HTML pages (the sign-in page and the download page) share one look: the
// launcher's colours and the Mitr font.

#include "store/http/message.h"

#include <string>
#include <string_view>

namespace zuvo::store {

std::string htmlEscape(std::string_view text);
// A whole Thai page: title, and the body's inner markup inside a centred card.
std::string htmlPage(std::string_view title, std::string_view cardMarkup);
// The store's mark and name, at the top of its pages.
std::string brandMarkup(std::string_view storeName);
// A short page of the sign-in: a heading and one paragraph; `success` adds the check mark.
std::string messagePage(std::string_view storeName, std::string_view heading, std::string_view text,
                        bool success);
// Where the page's forms may lead: the store, or also on to the launcher's loopback address.
enum class FormTarget { store, storeAndLauncher };
// Sends a page with a content-security policy that lets nothing run.
void sendPage(Response& response, int status, const std::string& page,
              FormTarget forms = FormTarget::store);

}  // namespace zuvo::store
