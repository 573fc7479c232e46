/*
 * Builds a less-than function for names; its copies share one collator, which lives as long as the
 * last copy.
 */
#include "app/ui/ReceiverNameOrder.h"

#include <QCollator>

#include <memory>

std::function<bool(const std::string&, const std::string&)> receiverNameOrder(const QLocale& locale)
{
    auto collator = std::make_shared<QCollator>(locale);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as characters, so "Mic 10" sorts before "Mic 2".
    collator->setNumericMode(false);
    return [collator](const std::string& a, const std::string& b) {
        return collator->compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    };
}
