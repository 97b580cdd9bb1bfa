// Online services: the engine's side of the diagnostics clients. At the end of
// start-up it creates the telemetry client (and records the session start),
// the crash-report sender and the user-report sender; the engine frame steps
// them on the main thread, dropping each sender once it is done; shutdown
// stops them before anything else.
//
//   online_services_init();          // end of qv_engine_init: the build's token (diag_api_token)
//   online_services_frame();         // engine frame, main thread
//   online_services_stop(0);         // first thing at shutdown
//
// Main thread only.
#pragma once

#include "qv/src/lib/base.h"

struct TelemetryClient;
struct CrashReportClient;
struct ReportClient;

// online_services_start with the build's token.
void online_services_init();
// Creates the clients: telemetry (enabled when allowed and not switched off by the build), then,
// with a 64-character token, the crash-report sender, and with any non-empty token the report
// sender.
void online_services_start(const char* token);
// Shuts the crash-report sender, then the report sender down; records the session end, seals and
// shuts the telemetry client down. Clients that do not exist are skipped.
void online_services_stop(i32 exit_code);
// online_services_stop(0), then online_services_start(token).
void online_services_restart(const char* token);
// The per-frame step (nothing until the telemetry client exists).
void online_services_frame();
// The running clients (null when not running).
TelemetryClient* online_services_telemetry();
CrashReportClient* online_services_crash_sender();
ReportClient* online_services_report_sender();
