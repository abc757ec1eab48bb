/*
 * Keeps the host's settings in one constant, built on the first call and shared by reference with
 * each caller.
 */
#include "host/app/app_config.h"

#include "common/product.h"

namespace reda::host {

const AppConfig& app_config() {
    // A function-local static is initialised once, even when several threads make the first call;
    // the designators must follow the order in which the structs declare their fields.
    static const AppConfig config{
        .identity =
            {
                .product_name = product::name,
                .identifier = product::identifier,
            },
        .window =
            {
                .label = "main",
                .page = "index.html",
                .title = product::name,
                .width = 680,
                .height = 570,
                .min_width = 650,
                .min_height = 540,
                .resizable = false,
                .closable = true,
                .decorated = false,
                .maximized = false,
                .visible = true,
                .focused = true,
                .always_on_top = false,
                .skip_taskbar = false,
                .centered = false,
            },
        .page_host = "reda.localhost",
    };
    return config;
}

}  // namespace reda::host
