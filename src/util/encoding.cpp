/*
 * Wraps OpenSSL's HMAC for SHA-256 and Qt's Base64 routines behind std::string interfaces.
 */
#include "util/encoding.h"

#include <limits>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>

namespace util {

std::string hmac_sha256(std::string_view data, std::string_view key) {
    // HMAC takes the key length as an int, so a longer key is refused before the cast could wrap.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("hmac_sha256: key too long");
    }
    // EVP_MAX_MD_SIZE bounds every digest OpenSSL makes; HMAC sets `length` to the bytes written,
    // 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto* result =
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    if (result == nullptr) {
        throw std::runtime_error("hmac_sha256: HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64_raw_url_encode(const std::string& bytes) {
    // fromRawData wraps the string's bytes without copying, and they stay alive until the full
    // expression ends. Without padding, one input byte gives two characters and three give four.
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::optional<std::string> base64_raw_url_decode(std::string_view text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded.toStdString();
}

std::string base64_encode(const std::string& bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

} // namespace util
