#pragma once
// The order of receiver names in the channel I/O table's pop-ups: case-insensitive, by the
// collation of the given locale (the user's by default), so "Émile" sorts beside "Emma"
// and not after "zulu".

#include <QLocale>

#include <functional>
#include <string>

std::function<bool(const std::string&, const std::string&)> receiverNameOrder(const QLocale& locale = QLocale());
