/*
 * Checks the target list widget and the status pictures in its first column. The fixture sets up a
 * list with columns, a fixed size and eight numbered targets, and its tests change either the
 * targets or the widget and then read the result back through the Qt model, header or signals. The
 * model reads the caller's target list, so a test edits that list first and calls Refresh or
 * UpdateRow afterwards. The picture tests need no list: they compare pixels of the drawn images
 * directly.
 */
#include "listview/StatusPictures.h"
#include "listview/TargetListCtrl.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Each value is derived from the row number, so a cell shows which target it came from: i = 3
// gives host3, port 8003 and a next update three seconds after the first, 09:05:05. The status and
// last update time keep their defaults, which the tests rely on for "not checked yet" rows.
TargetList MakeTargets(int count) {
    TargetList targets;
    for (int i = 0; i < count; ++i) {
        TargetInfo& t = targets.emplace_back();
        t.m_address = "host" + std::to_string(i);
        t.m_port = std::to_string(8000 + i);
        t.m_note = "note" + std::to_string(i);
        t.m_nextUpdate = 1709802302 + i; // 2024-03-07 09:05:02 UTC onwards
    }
    return targets;
}

class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The columns come first, because the rows filled in by Refresh are read back by column
        // number.
        m_list.SetupColumns();
        m_list.resize(800, 400);
        m_targets = MakeTargets(8);
        m_list.Refresh(m_targets);
    }
    QString Cell(int row, int column) const {
        return m_list.model()->index(row, column).data().toString();
    }
    // SelectAndFocus adds to the selection instead of replacing it, so the old selection is
    // cleared first. The last row given ends up as the current one.
    void Select(std::initializer_list<int> rows) {
        m_list.clearSelection();
        for (int row : rows) {
            m_list.SelectAndFocus(row);
        }
    }

    TargetListCtrl m_list;
    TargetList m_targets;
};
} // namespace

TEST_F(ListFixture, ColumnsTitlesWidthsAndCells) {
    const char* titles[] = {"Status", "Address", "Port", "Update Time", "Next Update", "Note"};
    const int widths[] = {m_list.StatusColumnWidth(), 120, 60, 150, 150, 160};
    ASSERT_EQ(m_list.model()->columnCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m_list.model()->headerData(i, Qt::Horizontal).toString(), titles[i]);
        EXPECT_EQ(m_list.header()->sectionSize(i), widths[i]);
    }
    EXPECT_EQ(m_list.RowCount(), 8);
    EXPECT_EQ(Cell(3, 0), "");
    EXPECT_EQ(Cell(3, 1), "host3");
    EXPECT_EQ(Cell(3, 2), "8003");
    EXPECT_EQ(Cell(3, 3), ""); // never updated
    EXPECT_EQ(Cell(3, 4), "03/07/2024 09:05'05");
    EXPECT_EQ(Cell(3, 5), "note3");
    EXPECT_EQ(m_list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(m_list.selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(ListFixture, SelectionHelpers) {
    EXPECT_EQ(m_list.GetFirstSelected(), -1);
    EXPECT_TRUE(m_list.GetSelectedIndices().empty());
    Select({4, 1, 7});
    // The indices come back in ascending order, not in the order of selection, which was 4, 1, 7.
    // The current row, checked below, does follow that order and is 7.
    EXPECT_EQ(m_list.GetSelectedIndices(), (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(m_list.GetFirstSelected(), 1);
    EXPECT_EQ(m_list.currentIndex().row(), 7);
    // Both calls lie just outside the valid rows 0 to 7. They must change nothing, and the three
    // rows selected before stay selected.
    m_list.SelectAndFocus(-1);
    m_list.SelectAndFocus(8);
    EXPECT_EQ(m_list.GetSelectedIndices(), (std::vector<int>{1, 4, 7}));
}

TEST_F(ListFixture, RefreshKeepsOnlyTheFirstSelectedIndex) {
    Select({2, 4});
    m_list.Refresh(m_targets);
    EXPECT_EQ(m_list.GetSelectedIndices(), std::vector<int>{2});
    EXPECT_EQ(m_list.currentIndex().row(), 2);

    m_list.clearSelection();
    m_list.Refresh(m_targets);
    EXPECT_EQ(m_list.GetFirstSelected(), -1);

    // The selected middle row removed: the row that moved into its place is selected.
    Select({2});
    // Erasing host2 moves host3 from row 3 to row 2. Refresh restores the selection by index and
    // not by target, so row 2 is selected again but now shows host3.
    m_targets.erase(m_targets.begin() + 2);
    m_list.Refresh(m_targets);
    EXPECT_EQ(m_list.GetSelectedIndices(), std::vector<int>{2});
    EXPECT_EQ(Cell(2, 1), "host3");

    // The selected last row removed: nothing is selected.
    Select({6});
    // Seven rows are left, so row 6 is the last. After the erase the rows end at 5, and the
    // remembered index 6 no longer names a row.
    m_targets.erase(m_targets.begin() + 6);
    m_list.Refresh(m_targets);
    EXPECT_EQ(m_list.GetFirstSelected(), -1);
    EXPECT_EQ(m_list.RowCount(), 6);

    TargetList none;
    m_list.Refresh(none);
    EXPECT_EQ(m_list.RowCount(), 0);
    EXPECT_EQ(m_list.GetFirstSelected(), -1);
}

TEST_F(ListFixture, UpdateRowRewritesOneRowOnly) {
    Select({1, 5});
    QSignalSpy changed(m_list.model(), &QAbstractItemModel::dataChanged);
    // This is a copy, so the new address, status and time can reach row 3 only through UpdateRow,
    // not through the shared list.
    TargetInfo changedTarget = m_targets[3];
    changedTarget.m_address = "renamed";
    changedTarget.m_status = STATUS_NG;
    changedTarget.m_updateTime = 1709802302;
    m_targets[4].m_address = "changed in the list"; // shown too: the model reads the list
    m_list.UpdateRow(3, changedTarget);
    ASSERT_EQ(changed.count(), 1);
    // The two arguments are the first and last index of the changed range. Both being row 3 proves
    // that no neighbouring row was announced as changed.
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 3);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 3);
    EXPECT_EQ(Cell(3, 1), "renamed");
    EXPECT_EQ(Cell(3, 3), "03/07/2024 09:05'02");
    EXPECT_EQ(Cell(4, 1), "changed in the list");
    EXPECT_EQ(m_list.GetSelectedIndices(), (std::vector<int>{1, 5}));
    m_list.UpdateRow(99, changedTarget); // no such row: nothing happens
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ListFixture, PicturesFollowStatusAndFormatSwitchesEveryRow) {
    const auto pictures = MakeStatusPictures();
    m_targets[0].m_status = STATUS_OK;
    m_targets[1].m_status = STATUS_PENDING;
    // A pending target shows the picture of its previous status, so row 1 is expected to look
    // failed while its check is under way.
    m_targets[1].m_prevStatus = STATUS_NG;
    // Format 2 puts the day before the month, 07/03 instead of 03/07. The eight times run from
    // 09:05:02 to 09:05:09, so one prefix without seconds fits every row.
    m_list.m_dateFormat = 2;
    m_list.Refresh(m_targets);
    auto picture = [&](int row) {
        return m_list.model()->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    };
    EXPECT_EQ(picture(0), pictures[IMAGE_OK].toImage());
    EXPECT_EQ(picture(1), pictures[IMAGE_NG].toImage());
    EXPECT_EQ(picture(2), pictures[IMAGE_NONE].toImage());
    for (int row = 0; row < 8; ++row) {
        EXPECT_TRUE(Cell(row, 4).startsWith("07/03/2024 09:05'")) << row;
    }
}

TEST(StatusPictures, ColourTables) {
    const auto pictures = MakeStatusPictures();
    struct Expect {
        QRgb face, light, dark;
    };
    const Expect expect[] = {
        {qRgba(0, 0, 0, 0), qRgb(192, 192, 192), qRgb(134, 134, 134)}, // white face is transparent
        {qRgb(0, 255, 0), qRgb(166, 202, 240), qRgb(0, 128, 0)},
        {qRgb(255, 0, 0), qRgb(255, 0, 255), qRgb(128, 0, 0)},
    };
    for (int i = 0; i < 3; ++i) {
        const QImage image =
            pictures[static_cast<std::size_t>(i)].toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(32, 16));
        // The remaining samples lie on the four edges: left and top carry the light colour, right
        // and bottom the dark one, which gives the raised look.
        EXPECT_EQ(image.pixel(4, 8), expect[i].face) << i; // beside the mark
        EXPECT_EQ(image.pixel(0, 8), expect[i].light) << i;
        EXPECT_EQ(image.pixel(10, 0), expect[i].light) << i;
        EXPECT_EQ(image.pixel(31, 8), expect[i].dark) << i;
        EXPECT_EQ(image.pixel(10, 15), expect[i].dark) << i;
    }
}

// Each picture's mark has a shape of its own, so that the states differ without colour: the
// marks' pixels as masks, each different from every other, for the marks no state uses yet too.
TEST(StatusPictures, EachStateHasAShapeOfItsOwn) {
    const auto mask = [](const QImage& picture, QRgb face) {
        std::vector<bool> marked;
        const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
        // The outermost pixels are skipped because they hold the light and dark edges, which would
        // otherwise count as part of the mark.
        for (int y = 1; y < image.height() - 1; ++y) {
            for (int x = 1; x < image.width() - 1; ++x) {
                marked.push_back(image.pixel(x, y) != (qAlpha(face) == 0 ? 0u : face) &&
                                 qAlpha(image.pixel(x, y)) > 0);
            }
        }
        return marked;
    };
    std::vector<std::vector<bool>> masks;
    const auto pictures = MakeStatusPictures();
    for (const StatusLook& look : STATUS_LOOKS) {
        // A white face is drawn transparent, so it is passed as 0 and the mask compares against
        // empty pixels.
        masks.push_back(mask(pictures[static_cast<std::size_t>(look.picture)].toImage(),
                             look.face == qRgb(255, 255, 255) ? 0u : look.face));
    }
    // The grey pictures are appended after those of the states, so index b stands for mark b -
    // looks in the comparison below. The loop ends at TRIANGLE: a mark added behind it is not
    // covered until this bound moves.
    for (int mark = 0; mark <= static_cast<int>(StatusMark::TRIANGLE); ++mark) {
        const StatusLook grey{0, qRgb(200, 200, 200), qRgb(220, 220, 220), qRgb(60, 60, 60),
                              static_cast<StatusMark>(mark)};
        masks.push_back(mask(DrawStatusPicture(grey), grey.face));
    }
    const std::size_t looks = STATUS_PICTURE_COUNT;
    for (std::size_t a = 0; a < masks.size(); ++a) {
        for (std::size_t b = a + 1; b < masks.size(); ++b) {
            // A state's picture and its own mark drawn in grey are alike in shape.
            const bool same = a < looks && b >= looks &&
                              STATUS_LOOKS[a].mark == static_cast<StatusMark>(b - looks);
            EXPECT_EQ(masks[a] == masks[b], same) << a << " and " << b;
        }
    }
}

// The Status column, at its default width, holds its picture and the longest text beside it
// whole: the end of a snooze, the word "offline".
TEST_F(ListFixture, StatusColumnShowsItsTextsWhole) {
    m_targets[0].m_status = STATUS_OFFLINE;
    m_targets[1].m_status = STATUS_NG;
    // The source is asked per target and recognises its row by address, so only host1 in row 1
    // gets a snooze text. It is set before Refresh, like the statuses.
    m_list.SetQuietSource([](const TargetInfo& t) {
        RowQuiet quiet;
        if (t.m_address == "host1") {
            quiet.snoozedUntilMs = 1709802302000; // 09:05 UTC
            quiet.snoozedUntil = "09:05";
        }
        return quiet;
    });
    m_list.Refresh(m_targets);
    m_list.show();
    EXPECT_EQ(Cell(0, 0), "offline");
    EXPECT_EQ(Cell(1, 0), "09:05");
    EXPECT_GT(m_list.header()->sectionSize(0), 60);
    for (int row : {0, 1}) {
        QStyleOptionViewItem option;
        option.initFrom(&m_list);
        option.decorationSize = m_list.iconSize();
        // The delegate's size hint counts the picture and the text together, so the option needs
        // the list's own font and icon size to give a comparable width.
        const QSize needed = m_list.itemDelegate()->sizeHint(option, m_list.model()->index(row, 0));
        EXPECT_LE(needed.width(), m_list.header()->sectionSize(0)) << row;
    }
}

TEST_F(ListFixture, RightPressSelectsFirstThenAsksForTheMenu) {
    m_list.show();
    QSignalSpy menu(&m_list, &TargetListCtrl::ListMenuRequested);
    // -2 is neither a row nor the -1 for "nothing selected", so a handler that never ran cannot be
    // mistaken for one that found no selection.
    int selectedWhenAsked = -2;
    QObject::connect(&m_list, &TargetListCtrl::ListMenuRequested,
                     [&] { selectedWhenAsked = m_list.GetFirstSelected(); });
    const QRect row2 = m_list.visualRect(m_list.model()->index(2, 1));
    // The rectangle is in viewport coordinates, so the press goes to the viewport and not to the
    // list itself.
    QTest::mousePress(m_list.viewport(), Qt::RightButton, {}, row2.center());
    EXPECT_EQ(menu.count(), 0); // posted, not sent
    QCoreApplication::processEvents();
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(selectedWhenAsked, 2);
    QTest::mouseRelease(m_list.viewport(), Qt::RightButton, {}, row2.center());
}

TEST_F(ListFixture, CapturedWidthsAreTheHeaderWidths) {
    m_list.header()->resizeSection(2, 99);
    m_list.CaptureColumnWidths();
    EXPECT_EQ(m_list.m_columnWidths,
              (std::vector<int>{m_list.StatusColumnWidth(), 120, 99, 150, 150, 160}));
    // Without SetupColumns the header has no sections to copy from, and capturing must not wipe
    // the six default widths.
    TargetListCtrl unset; // never set up: keeps its widths
    unset.CaptureColumnWidths();
    EXPECT_EQ(unset.m_columnWidths.size(), 6u);
}

// An empty list shows the way to its first target in its middle; a list with rows does not.
TEST(TargetListCtrl, EmptyListShowsHowToAddTheFirstTarget) {
    TargetListCtrl list;
    list.SetupColumns();
    list.resize(600, 300);
    TargetList targets;
    list.Refresh(targets);
    list.show();
    // Counts the pixels in the middle third of the height that differ from a background sample
    // near the corner. In a viewport 270 high, that is y from 90 to 179. A single row sits above
    // this band, so a list with one target must give exactly 0, while the hint's text gives well
    // over 100.
    auto hintPixels = [&] {
        const QImage shot = list.viewport()->grab().toImage();
        const QColor background = shot.pixelColor(2, 2);
        int differing = 0;
        for (int y = shot.height() / 3; y < shot.height() * 2 / 3; ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                differing += shot.pixelColor(x, y) != background ? 1 : 0;
            }
        }
        return differing;
    };
    EXPECT_GT(hintPixels(), 100);
    EXPECT_FALSE(TargetListCtrl::EmptyListHint().isEmpty());
    targets = MakeTargets(1);
    list.Refresh(targets);
    EXPECT_EQ(hintPixels(), 0);
}
