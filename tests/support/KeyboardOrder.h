#pragma once

// What a keyboard user needs of any window: Tab reaches its controls in the order they are laid
// out (row by row, left to right), the buttons that close it last; every button has an access
// key, and no two of the window's keys are the same.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <vector>

// The controls Tab visits from the one that has the focus, keys pressed one at a time, until it
// comes round again. A control may take several presses (a date's parts, one by one).
inline std::vector<QWidget*> TabRound(QWidget* window) {
    std::vector<QWidget*> round;
    QWidget* first = QApplication::focusWidget();
    QWidget* now = first;
    for (int presses = 0; now && now->window() == window && presses < 100; ++presses) {
        if (round.empty() || round.back() != now) {
            if (now == first && !round.empty()) {
                break;
            }
            round.push_back(now);
        }
        QTest::keyClick(now, Qt::Key_Tab);
        now = QApplication::focusWidget();
    }
    return round;
}

// How a control is named in a failure.
inline std::string ControlName(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return std::string(w->metaObject()->className()) + " '" +
           (button ? button->text() : w->accessibleName()).toStdString() + "'";
}

// The access key of a control's text: the letter after a single '&'; none: a null QChar.
inline QChar AccessKey(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&') {
            if (text[i + 1] != u'&') {
                return text[i + 1].toLower();
            }
            ++i;
        }
    }
    return {};
}

// Whether a lies before b as the eye reads the window: on an earlier row, or on the same row
// further left.
inline bool ReadsBefore(const QWidget* a, const QWidget* b) {
    const QRect ra(a->mapTo(a->window(), QPoint(0, 0)), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint(0, 0)), b->size());
    const bool sameRow = ra.top() < rb.bottom() && rb.top() < ra.bottom();
    return sameRow ? ra.left() < rb.left() : ra.center().y() < rb.center().y();
}

// From the focused control: Tab in reading order, closers (OK, Cancel, ...) last in their order;
// every visible button with an access key; the window's keys all different.
inline void ExpectKeyboardWorks(QWidget* window, const std::vector<QWidget*>& closers) {
    const std::vector<QWidget*> round = TabRound(window);
    ASSERT_GE(round.size(), closers.size());
    const std::size_t body = round.size() - closers.size();
    for (std::size_t i = 0; i < closers.size(); ++i) {
        EXPECT_EQ(round[body + i], closers[i])
            << "closer " << i << ": " << ControlName(round[body + i]);
    }
    // Tab may begin anywhere in the round: it is read from the body's first control.
    for (std::size_t i = 1; i < body; ++i) {
        EXPECT_TRUE(ReadsBefore(round[i - 1], round[i]))
            << ControlName(round[i - 1]) << " then " << ControlName(round[i]);
    }
    std::map<QChar, QString> keys;
    const auto take = [&](const QString& text) {
        const QChar key = AccessKey(text);
        if (!key.isNull()) {
            EXPECT_FALSE(keys.contains(key))
                << "Alt+" << QString(key).toStdString() << ": '" << keys[key].toStdString()
                << "' and '" << text.toStdString() << "'";
            keys[key] = text;
        }
        return key;
    };
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(window) && !button->text().isEmpty()) {
            EXPECT_FALSE(take(button->text()).isNull())
                << "no access key: " << button->text().toStdString();
        }
    }
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() && label->isVisibleTo(window)) {
            take(label->text());
        }
    }
}
