/*
 * Keeps the wording of the error dialog in one place, with names from the build settings worked
 * into the sentences. Most texts are constants; the two functions serve where a framework error
 * has to stand in the middle of a text.
 */
#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"

// Every text the error dialog can show. They are fixed English sentences; the ones that end in
// ": " are followed directly by a system or framework error text.
namespace tessarine::messages {

using namespace std::string_literals;

inline const std::string kCannotLocateAppFolder = "Cannot locate the app folder";
inline const std::string kAlreadyRunning =
    "This copy of Tessarine is already running. Switch to its existing window.";
inline const std::string kCannotLockFolder = "Cannot lock the portable folder. Use a writable folder: ";
// The s suffix makes the left side a std::string, which + needs on one side to join text.
inline const std::string kEngineMissing =
    "The bundled engine is missing. Extract the complete ZIP archive of Tessarine, then open "s +
    build_settings::kExecutableName + ".";
inline const std::string kStateFolderNotWritable = "Use a writable folder for Tessarine: ";
inline const std::string kCannotStartEngine = "Cannot start the analysis engine: ";
inline const std::string kCannotReadStartupStatus = "Cannot read engine startup status";
// await_engine_ready gives this both when the deadline passes and when the output closes before a
// first line.
inline const std::string kEngineDidNotStart = "The engine did not start. See engine/state/desktop.log.";
// Used when the first line is not a single JSON value.
inline const std::string kInvalidStartupResponse = "Invalid engine startup response";
// The fallback for a response that is not "ready" and has no string "message"; an engine message,
// where present, is shown instead.
inline const std::string kEngineFailedToStart = "The analysis engine failed to start.";
// Also covers a "ready" response whose "url" is missing or not a string, since that is checked as
// an empty address.
inline const std::string kInvalidLocalAddress = "The engine returned an invalid local address.";
inline const std::string kInvalidEngineUrl = "Invalid engine URL";
inline const std::string kCannotCreateExports = "Cannot create Exports folder: ";
inline const std::string kCannotCreateProfile = "Cannot create desktop profile: ";

inline std::string cannot_build_application(std::string_view framework_error) {
    // append accepts a string_view directly. The reference it returns is used up within this
    // statement, while the temporary string still exists.
    return "Cannot open the desktop window: "s.append(framework_error) + ". Ensure " +
           build_settings::kWebRuntimeName + " is installed.";
}

inline std::string cannot_create_window(std::string_view framework_error) {
    return cannot_build_application(framework_error) + " Your saved analysis is kept in engine/state/.";
}

inline const std::string kWindowStoppedWorking = "The desktop window stopped working. Reopen "s +
                                                 build_settings::kExecutableName +
                                                 ". Your saved analysis is kept in engine/state/.";

// Shown by run_engine_monitor before it requests exit status 1.
inline const std::string kEngineStoppedUnexpectedly =
    "The analysis engine stopped unexpectedly. Reopen "s + build_settings::kExecutableName +
    ". Details are in engine/state/desktop.log; the last saved analysis is retained.";

}  // namespace tessarine::messages
