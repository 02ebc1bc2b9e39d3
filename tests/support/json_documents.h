/*
 * Turns readable single-quoted text into JSON bytes and keeps a ready package document whose last
 * tag differs from its first only in letter case, so the two must not be taken for the same role.
 */
#pragma once

#include <QByteArray>

namespace {

// JSON written with single quotes, for readability.
inline QByteArray J(const char* text) {
    // Each apostrophe becomes a quote, so no value may contain one.
    return QByteArray(text).replace('\'', '"');
}
inline QByteArray J(const QByteArray& text) {
    return QByteArray(text).replace('\'', '"');
}

// One package per role, in document order.
const QByteArray kAllRoles = J("{'installationPackages': [\n"
    "    {'packageTag': 'CryptoProCSP', 'guiName': 'csp'},\n"
    "    {'packageTag': 'CryptoProCadesPlugin', 'guiName': 'cades'},\n"
    "    {'packageTag': 'RutokenDrivers', 'guiName': 'rtdrv'},\n"
    "    {'packageTag': 'RutokenPKCS', 'guiName': 'rtpkcs'},\n"
    "    {'packageTag': 'RutokenControl', 'guiName': 'rtctl'},\n"
    "    {'packageTag': 'RutokenPlugin', 'guiName': 'rtplugin'},\n"
    "    {'packageTag': 'JacartaDrivers', 'guiName': 'jcdrv'},\n"
    "    {'packageTag': 'JC-WebClient', 'guiName': 'jcweb'},\n"
    "    {'packageTag': 'cryptoprocsp', 'guiName': 'unknown'}\n"
    "]}");

}  // namespace
