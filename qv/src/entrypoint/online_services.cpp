#include "qv/src/entrypoint/online_services.h"

#include <math.h>

#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/build_info.h"
#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/diag/crash_report.h"
#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/diag/report_client.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/lib/diag/telemetry_session.h"
#include "qv/src/lib/str.h"
#include "qv/src/os/crash_handler.h"

static TelemetryClient* g_telemetry;
static CrashReportClient* g_crash_sender;
static ReportClient* g_report_sender;

TelemetryClient* online_services_telemetry() { return g_telemetry; }
CrashReportClient* online_services_crash_sender() { return g_crash_sender; }
ReportClient* online_services_report_sender() { return g_report_sender; }

void online_services_init() { online_services_start(diag_api_token()); }

void online_services_start(const char* token) {
    if (!token) token = "";
    const b32 studio = qv_app_config.app_kind == QV_APP_KIND_STUDIO;
    TelemetryDesc td = {};
    td.build_kind = TELEMETRY_BUILD_DEV;
    td.app_kind = TELEMETRY_APP_CLI;
    td.engine_sha = build_engine_sha();
    td.token = token;
    td.enabled = telemetry_allowed(0) && (studio || !build_telemetry_off());
    g_telemetry = telemetry_create(&td);

    // No GPU device is reachable from the shell yet: the GPU texts stay empty.
    AppEnvInfo app = {};
    app.app_kind = studio ? TELEMETRY_APP_STUDIO : TELEMETRY_APP_GAME_DEV;
    app.app_version = "";
    app.engine_version = build_engine_version();
    const EngineContext* ctx = qv_engine_context();
    if (ctx) {
        app.display_width = (u16)ctx->width;
        app.display_height = (u16)ctx->height;
        const f32 ratio = ctx->dpr > 0.0f ? ctx->dpr : 1.0f;
        app.pixel_ratio_x100 = (u16)lroundf(ratio * 100.0f);
    } else {
        app.pixel_ratio_x100 = 100;
    }
    if (!studio) {
        const char* title = build_game_title();
        app.game_title = title[0] ? title : (qv_app_config.title ? qv_app_config.title : "");
    }
    app.bundle_id = build_bundle_id();
    telemetry_session_start(g_telemetry, &app);

    const b32 full_token = diag_token_valid(token);
    os_api_endpoint_hook(diag_api_base(), full_token ? token : nullptr);
    if (full_token) {
        CrashReportDesc cd = {};
        cd.token = token;
        cd.backoff_tag = diag_backoff_tag();
        cd.telemetry = telemetry_client_get_flag(g_telemetry) ? g_telemetry : nullptr;
        g_crash_sender = crash_report_create(&cd);
    }
    if (token[0]) g_report_sender = report_client_create(nullptr, token, nullptr);
}

void online_services_stop(i32 exit_code) {
    crash_report_shutdown(g_crash_sender);
    g_crash_sender = nullptr;
    report_client_shutdown(g_report_sender);
    g_report_sender = nullptr;
    if (g_telemetry) {
        telemetry_session_end(g_telemetry, exit_code);
        telemetry_batch_seal(g_telemetry);
        telemetry_shutdown(g_telemetry);
        g_telemetry = nullptr;
    }
}

void online_services_restart(const char* token) {
    online_services_stop(0);
    online_services_start(token);
}

void online_services_frame() {
    if (!g_telemetry) return;
    telemetry_update(g_telemetry);
    if (g_crash_sender && crash_report_tick(g_crash_sender) != CRASH_REPORT_RUNNING) {
        crash_report_shutdown(g_crash_sender);
        g_crash_sender = nullptr;
    }
    if (g_report_sender && report_client_tick(g_report_sender) == 0) {
        report_client_shutdown(g_report_sender);
        g_report_sender = nullptr;
    }
}
