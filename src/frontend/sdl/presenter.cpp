// SPDX-License-Identifier: MIT
// The choice of a way of drawing, and drawing through SDL's renderer.
#include "frontend/sdl/presenter.hpp"

#include <algorithm>
#include <string_view>

#include "frontend/sdl/x11.hpp"

namespace frontend::sdl {

namespace {

// True for a renderer that draws on the processor: SDL's own, or OpenGL through Mesa's software
// rasterizers.
bool renderer_is_software(const SDL_RendererInfo& info) {
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    const std::string_view name = info.name ? info.name : "";
    if (name.substr(0, 6) != "opengl") return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) return false;
    const auto* r = reinterpret_cast<const char*>(get(0x1F01));  // GL_RENDERER
    if (!r) return false;
    const std::string_view gl = r;
    for (std::string_view soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (gl.find(soft) != std::string_view::npos) return true;
    return false;
}

// The picture as a streaming texture, scaled by the renderer (Sharp: nearest into a prescaled
// target texture, then linearly onto the window) and presented on vertical sync.
class TexturePresenter final : public Presenter {
public:
    explicit TexturePresenter(SDL_Renderer* renderer) : renderer_(renderer) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        max_texture_ = std::min(info.max_texture_width > 0 ? info.max_texture_width : 16384,
                                info.max_texture_height > 0 ? info.max_texture_height : 16384);
        targets_ = SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
    }
    ~TexturePresenter() override {
        device_reset();
        SDL_DestroyRenderer(renderer_);
    }
    TexturePresenter(const TexturePresenter&) = delete;
    TexturePresenter& operator=(const TexturePresenter&) = delete;

    bool draw(const Drawing& d) override;
    void device_reset() override {
        if (picture_tex_) SDL_DestroyTexture(picture_tex_);
        if (prescaled_tex_) SDL_DestroyTexture(prescaled_tex_);
        picture_tex_ = prescaled_tex_ = nullptr;
        picture_ = prescaled_ = {};
    }

private:
    // The texture of the picture, its pixels brought up to date; false when it cannot be had.
    bool upload(const Drawing& d);
    void copy(const Layout& l);

    SDL_Renderer* renderer_;
    SDL_Texture* picture_tex_ = nullptr;
    SDL_Texture* prescaled_tex_ = nullptr;
    Size picture_{}, prescaled_{};
    int max_texture_ = 0;
    bool targets_ = false;
};

bool TexturePresenter::upload(const Drawing& d) {
    const Picture& p = d.picture;
    bool all = d.dirty_all || d.dirty.any();
    if (!picture_tex_ || !(picture_ == Size{p.w, p.h})) {
        if (picture_tex_) SDL_DestroyTexture(picture_tex_);
        picture_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, p.w, p.h);
        if (!picture_tex_) return false;
        picture_ = {p.w, p.h};
        all = true;
    }
    if (all)
        SDL_UpdateTexture(picture_tex_, nullptr, p.px.data(),
                          p.w * static_cast<int>(sizeof(std::uint32_t)));
    d.dirty.clear();
    d.dirty_all = false;
    return true;
}

void TexturePresenter::copy(const Layout& l) {
    const SDL_Rect dst{l.dst.x, l.dst.y, l.dst.w, l.dst.h};
    const bool prescale = l.linear && targets_ && (l.prescale_x > 1 || l.prescale_y > 1);
    if (prescale) {
        const Size size{picture_.w * l.prescale_x, picture_.h * l.prescale_y};
        if (!prescaled_tex_ || !(prescaled_ == size)) {
            if (prescaled_tex_) SDL_DestroyTexture(prescaled_tex_);
            prescaled_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                               SDL_TEXTUREACCESS_TARGET, size.w, size.h);
            prescaled_ = size;
            if (prescaled_tex_) SDL_SetTextureScaleMode(prescaled_tex_, SDL_ScaleModeLinear);
        }
    }
    if (prescale && prescaled_tex_) {
        SDL_SetTextureScaleMode(picture_tex_, SDL_ScaleModeNearest);
        SDL_SetRenderTarget(renderer_, prescaled_tex_);
        SDL_RenderCopy(renderer_, picture_tex_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, prescaled_tex_, nullptr, &dst);
    } else {
        SDL_SetTextureScaleMode(picture_tex_,
                                l.linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_RenderCopy(renderer_, picture_tex_, nullptr, &dst);
    }
}

bool TexturePresenter::draw(const Drawing& d) {
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return true;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (!d.picture.px.empty() && upload(d))
        copy(layout_picture(ow, oh, d.picture.w, d.picture.h, d.mode, max_texture_));
    SDL_RenderPresent(renderer_);
    return true;
}

SDL_Renderer* make_renderer(SDL_Window* window) {
    SDL_Renderer* r = SDL_CreateRenderer(
        window, -1,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return r;
}

std::unique_ptr<Presenter> window_pixels(SDL_Window* window) {
    // Shared with the X server where it can be (no round trip a picture), else SDL's own.
    if (auto p = make_shared_pixels_presenter(window)) return p;
    return make_surface_presenter(window);
}

}  // namespace

std::unique_ptr<Presenter> make_presenter(SDL_Window* window, std::string& error) {
    // Unless SDL_RENDER_DRIVER asks for one, a renderer that can only draw on the processor
    // costs far more than scaling straight into the window's pixels: where the display says so,
    // OpenGL is not even loaded.
    const bool any_renderer = SDL_GetHint(SDL_HINT_RENDER_DRIVER) == nullptr;
    if (any_renderer && x11_gpu(window) == Gpu::SoftwareOnly)
        if (auto p = window_pixels(window)) return p;
    SDL_Renderer* renderer = make_renderer(window);
    if (renderer && any_renderer) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer, &info);
        if (renderer_is_software(info)) {
            SDL_DestroyRenderer(renderer);
            if (auto p = window_pixels(window)) return p;
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (!renderer) {
        error = std::string("cannot draw into the game window (") + SDL_GetError() + ")";
        return nullptr;
    }
    return std::make_unique<TexturePresenter>(renderer);
}

}  // namespace frontend::sdl
