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
};
