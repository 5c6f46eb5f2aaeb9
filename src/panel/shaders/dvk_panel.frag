#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// Card background: a rounded rectangle set in by inset + border width, a
// dithered vertical gradient and a 1 px border darkening downwards.
// Colours arrive premultiplied, so every mix below stays premultiplied.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    vec4 color_top;
    vec4 color_bottom;
    vec4 border_color_1;
    vec4 border_color_2;
    vec4 border_color_3;
    float radius;
    float border_width;
    float inset;
    float dither;
};

float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

float sd_round_box(vec2 p, vec2 centre, vec2 half_size, float r) {
    vec2 q = abs(p - centre) - half_size + r;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    float y = qt_TexCoord0.y;
    vec2 lo = vec2(inset + border_width);
    vec2 hi = px_size - lo;
    float d = sd_round_box(px, 0.5 * (lo + hi), 0.5 * (hi - lo), max(radius, 1.0));

    float fill_cov = 1.0 - smoothstep(-0.5, 0.5, d);
    float noise = hash(gl_FragCoord.xy) * 0.04 * dither;
    vec4 col = mix(color_top, color_bottom, clamp(y + noise, 0.0, 1.0)) * fill_cov;

    if (border_width > 0.0) {
        vec4 a = mix(border_color_1, border_color_2, min(10.0 * y, 1.0));
        vec4 b = mix(border_color_2, border_color_3, y);
        vec4 stroke = mix(a, b, y);
        float half_w = 0.5 * border_width;
        float stroke_cov = 1.0 - smoothstep(half_w - 0.5, half_w + 0.5, abs(d));
        col = mix(col, stroke, stroke_cov);
    }
    fragColor = col * qt_Opacity;
}
