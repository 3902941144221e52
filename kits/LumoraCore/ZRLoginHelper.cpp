#include "LumoraCore/ZRLoginHelper.h"

#include "ZRCore/ZRLog.h"

ZRLoginHelper::ZRLoginHelper(URL url, std::optional<URL> originalURL, Configuration configuration)
    : _url(std::move(url)), _originalURL(std::move(originalURL)), _configuration(configuration) {}

void ZRLoginHelper::runModal() {
    // The host alone: a typed address may carry a user name, a password or a token.
    ZRLog("The login browser is not available yet; asked for a login at " +
          _url.host().value_or(_url.scheme()));
}
