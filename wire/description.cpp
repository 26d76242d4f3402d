/*
 * Finds a gateway service's control URL in a device description and turns it into the target of
 * the SOAP POSTs. ParseControlUrl locates the service's listing through FindServiceListing and
 * then takes the next controlURL element. FindServiceListing falls back from the exact type to a
 * higher version: SplitVersion splits off the wanted version and VersionAt reads each candidate's.
 * ControlRequestTarget reduces that URL to an absolute path, using BasePath and UrlPath to find
 * the directory a relative URL hangs from. Each built result is checked for length and plain-token
 * form before it replaces the URL as given.
 */
#include "wire/description.h"

#include "platform/ascii.h"
#include "wire/ssdp_reply.h"
#include "wire/text_search.h"

namespace upnp {
namespace {

// "urn:...:WANIPConnection:1" -> name "urn:...:WANIPConnection:" and version 1. False when
// the type does not end in a version number.
bool SplitVersion(std::string_view type, std::string_view& name, unsigned long& version) {
    // The name keeps its trailing colon, so it cannot match a longer name that merely starts the
    // same. A type ending in a colon has no version.
    size_t colon = type.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == type.size())
        return false;
    version = 0;
    for (char c : type.substr(colon + 1)) {
        // Giving up above 100000 keeps the unsigned long from overflowing on a long digit run.
        if (!platform::IsAsciiDigit(c) || version > 100000)
            return false;
        version = version * 10 + static_cast<unsigned long>(c - '0');
    }
    name = type.substr(0, colon + 1);
    return true;
}

// The version number written at `at`, ended by a non-digit (the closing tag); 0 if none.
unsigned long VersionAt(std::string_view text, size_t at) {
    unsigned long version = 0;
    size_t i = at;
    while (i < text.size() && platform::IsAsciiDigit(text[i]) && version <= 100000) {
        version = version * 10 + static_cast<unsigned long>(text[i] - '0');
        ++i;
    }
    // A run with no digits, one reaching the end of the text, or one stopped by the cap while
    // digits follow gives 0, which is never above a wanted version. At "2</serviceType>" it
    // returns 2.
    if (i == at || i == text.size() || platform::IsAsciiDigit(text[i]))
        return 0;
    return version;
}

constexpr std::string_view kHttp = "http://";

// The path of a URL: from the first "/" after "http://" and the host, "/" when it has none.
// Empty when the URL is not an http one.
std::string_view UrlPath(std::string_view url) {
    if (!platform::StartsWithNoCase(url, kHttp))
        return {};
    size_t slash = url.find('/', kHttp.size());
    return slash == std::string_view::npos ? "/" : url.substr(slash);
}

// The base a relative control URL is resolved against: the path of the description's URLBase
// when it has an http one, else the path the description came from.
std::string_view BasePath(std::string_view text, std::string_view path) {
    constexpr std::string_view kOpen = "<URLBase>";
    // Only the first URLBase element counts. Without its closing tag, or with a base that is not
    // http, the description's own path is used.
    size_t open = text.find(kOpen);
    size_t close = open == std::string_view::npos ? open : text.find("</URLBase>", open);
    if (close != std::string_view::npos) {
        size_t start = open + kOpen.size();
        std::string_view base = UrlPath(text.substr(start, close - start));
        if (!base.empty())
            return base;
    }
    return path;
}

}  // namespace

std::string ControlRequestTarget(std::string_view answer, std::string_view controlUrl,
                                 std::string_view host, std::string_view path) {
    // An empty URL, or one already an absolute path, is returned unchanged without any checks.
    if (controlUrl.empty() || controlUrl.starts_with('/'))
        return std::string(controlUrl);
    std::string target;
    if (platform::StartsWithNoCase(controlUrl, kHttp)) {
        std::string_view rest = controlUrl.substr(kHttp.size());
        if (!rest.starts_with(host) || !rest.substr(host.size()).starts_with('/'))
            return std::string(controlUrl);
        target = rest.substr(host.size());
    } else if (controlUrl.find("://") != std::string_view::npos) {
        return std::string(controlUrl);
    } else {
        std::string_view base = BasePath(UpToNul(answer), path);
        // Drops the last path segment and keeps its slash. Base "/rootDesc.xml" with URL
        // "ctl/IPConn" gives "/ctl/IPConn"; base "/dev/desc.xml" gives "/dev/ctl/IPConn".
        size_t slash = base.rfind('/');
        target = slash == std::string_view::npos ? "/" : std::string(base.substr(0, slash + 1));
        target += controlUrl;
    }
    // The URL as given comes back whenever the built target would not fit, holds unsafe bytes, or
    // is not an absolute path.
    if (target.size() > kMaxFieldLength || !IsPlainToken(target) || !target.starts_with('/'))
        return std::string(controlUrl);
    return target;
}

size_t FindServiceListing(std::string_view text, std::string_view service) {
    size_t exact = text.find(service);
    // find reports an empty service at 0, so it returns 0 without trying versions.
    if (exact != std::string_view::npos || service.empty())
        return exact;
    std::string_view name;
    unsigned long wanted = 0;
    if (!SplitVersion(service, name, wanted))
        return std::string_view::npos;
    // Each place the versionless name appears is tried in order, and the first whose version
    // exceeds the wanted one wins. A search for ":1" picks the first ":2".
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (VersionAt(text, at + name.size()) > wanted)
            return at;
    }
    return std::string_view::npos;
}

DescriptionError ParseControlUrl(std::string_view answer, std::string_view service,
                                 std::string& controlUrl) {
    controlUrl.clear();
    std::string_view text = UpToNul(answer);
    // "200 OK" may be anywhere in the answer, not only in the status line.
    if (text.find("200 OK") == std::string_view::npos)
        return DescriptionError::NotOk;
    size_t listing = FindServiceListing(text, service);
    if (listing == std::string_view::npos)
        return DescriptionError::None;
    constexpr std::string_view kOpen = "<controlURL>";
    // The search starts at the listing, so the first controlURL after it is taken, whichever
    // element it sits in.
    size_t open = text.find(kOpen, listing);
    if (open == std::string_view::npos)
        return DescriptionError::None;
    size_t start = open + kOpen.size();
    size_t close = text.find("</controlURL>", start);
    if (close == std::string_view::npos)
        return DescriptionError::Unterminated;
    std::string_view url = text.substr(start, close - start);
    // Length is checked before token form, so an over-long URL reports TooLong even if it also
    // holds unsafe bytes. controlUrl stays empty on every error.
    if (url.size() > kMaxFieldLength)
        return DescriptionError::TooLong;
    if (!IsPlainToken(url))
        return DescriptionError::UnsafeControl;
    controlUrl = std::string(url);
    return DescriptionError::None;
}

const char* DescriptionErrorName(DescriptionError error) {
    switch (error) {
        case DescriptionError::None:
            return "None";
        case DescriptionError::NotOk:
            return "NotOk";
        case DescriptionError::Unterminated:
            return "Unterminated";
        case DescriptionError::TooLong:
            return "TooLong";
        case DescriptionError::UnsafeControl:
            return "UnsafeControl";
    }
    return "?";
}

}  // namespace upnp
