/*
 * Gives the status type a name for signals, declares it to Qt's metatype system and offers
 * start-up helpers.
 */
#pragma once

#include <QMetaType>
#include <QString>

#include "core/core.h"

namespace Kavrel::QDependent {

namespace MetaTypes {
using CoreStatus = ::Kavrel::Core::Status;
}

namespace ResourceLoader {
void RegisterMetatypes();
void LoadFont(const QString& path);
}  // namespace ResourceLoader

}  // namespace Kavrel::QDependent

Q_DECLARE_METATYPE(Kavrel::QDependent::MetaTypes::CoreStatus)
