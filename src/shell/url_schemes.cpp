/*
 * Registers the two custom schemes with Qt WebEngine and builds the pages' content security policy
 * from the same scheme constants.
 */
#include "url_schemes.hpp"

#include <QWebEngineUrlScheme>

#include <format>

namespace quorvane::shell {

std::string content_security_policy() {
    return std::format("default-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' {}: {}", kAssetScheme,
                       kAssetOrigin);
}

void register_url_schemes() {
    QWebEngineUrlScheme app{QByteArray(kAppScheme.data(), kAppScheme.size())};
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::FetchApiAllowed);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme asset{QByteArray(kAssetScheme.data(), kAssetScheme.size())};
    asset.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Fetch is enabled on the app scheme only, where the bridge's requests go.
    asset.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(asset);
}

}  // namespace quorvane::shell
