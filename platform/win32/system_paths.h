// Paths the plug-in opens or watches. It holds each one as UTF-8 text in
// Windows form; on Windows these go through the system's wide-character calls,
// so a folder whose name lies outside the ANSI code page ("C:\Users\Юрий\Games",
// "D:\ゲーム") is opened and watched like any other. On Linux the stand-in's
// paths are UTF-8 already.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win32/win32.h"

#if defined(_WIN32)
// The UTF-16 form of a path, for the system's wide-character calls.
std::wstring WidePath(const std::string& path);
#endif

// The module's full path; "" when the system cannot give it.
std::string ModuleFilePath(HMODULE module);

// The current directory as an absolute path; "" when the system cannot give it.
std::string CurrentFolderPath();

// FindFirstChangeNotification on one folder (not its subfolders).
HANDLE WatchFolder(const std::string& folder, DWORD filter);

// fopen; null with the system's error code in *error (when given) on failure.
std::FILE* OpenPath(const std::string& path, const char* mode, DWORD* error = nullptr);

// Whether the file can be opened for reading now: ERROR_SUCCESS, or why not
// (ERROR_SHARING_VIOLATION while another program holds it shut to readers).
// The open shuts nobody out, so it can never make another program's save
// fail, and it is closed again at once.
DWORD ProbeReadable(const std::string& path);

// Whether the path names an existing folder.
bool FolderExists(const std::string& folder);

// The per-user folder for application data that is not roamed:
// %LOCALAPPDATA% on Windows, $XDG_STATE_HOME or else ~/.local/state on Linux.
// "" when the environment names no absolute folder.
std::string LocalDataFolderPath();

// Creates the folder (its parent must exist); true when it exists afterwards.
// Created private to the user where the system has such a notion.
bool EnsureFolder(const std::string& folder);

// The system's words for an error code ("access denied"); "" when it has none.
std::string ErrorText(DWORD error);
