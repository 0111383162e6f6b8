// The preview's routes: the page, its pictures, the filter's description,
// the command line, the side files and the render.
#ifndef VELKARO_PREVIEW_ROUTES_H
#define VELKARO_PREVIEW_ROUTES_H

#include <string>

#include <httplib.h>

namespace velkaro {

class HttpFront;
class PageState;
class RenderJob;
class TempFolder;

struct RouteServices {
    PageState &state;
    RenderJob &render;
    HttpFront &front;
    TempFolder &temp;
    std::string command;  // the velkaro that renders; empty: this program
};

void add_routes(httplib::Server &svr, RouteServices &services);

}  // namespace velkaro

#endif
