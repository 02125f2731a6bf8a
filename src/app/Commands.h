#pragma once

// Command numbers of the menus and the window's own commands.
enum Command : int {
    ID_ADD = 1005,
    ID_DELETE = 1011,
    ID_MODIFY = 1012,
    ID_RUN = 1013,
    ID_HIDE = 1014,
    ID_VERSION = 1015,
    ID_OPEN = 32773,
    ID_EXIT = 32774,
    ID_VIEW_ERROR_LOG = 32801,
    ID_FORMAT_YMD = 32802,
    ID_FORMAT_DMY = 32803,
    ID_FORMAT_MDY = 32804,
    ID_MAIL_SETTINGS = 32806,
    ID_HISTORY = 32807,
    ID_EXPORT_PROMETHEUS = 32808,
    // Quieting known failures, and the word when a target answers again.
    ID_ACKNOWLEDGE = 32820,
    ID_SNOOZE_15_MIN = 32821,
    ID_SNOOZE_1_HOUR = 32822,
    ID_SNOOZE_4_HOURS = 32823,
    ID_SNOOZE_UNTIL = 32824,
    ID_END_SNOOZE = 32825,
    ID_ACKNOWLEDGE_ALL = 32830,
    ID_SNOOZE_ALL_15_MIN = 32831,
    ID_SNOOZE_ALL_1_HOUR = 32832,
    ID_SNOOZE_ALL_4_HOURS = 32833,
    ID_SNOOZE_ALL_UNTIL = 32834,
    ID_END_ALL_SNOOZES = 32835,
    ID_RECOVERY_MAIL = 32840,
    // How often failures still open are recalled.
    ID_REMIND_15_MIN = 32841,
    ID_REMIND_1_HOUR = 32842,
    ID_REMIND_4_HOURS = 32843,
    ID_REMIND_NEVER = 32844,
};
