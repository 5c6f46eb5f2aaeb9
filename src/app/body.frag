#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// Window body: purple at the bottom, half-way to white at the top, inside a
// 2 px rounded border.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    vec4 border_color;
    float border_width;
    float radius;
};

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    float y = qt_TexCoord0.y;
    vec4 bottom = vec4(0.19, 0.07, 0.32, 1.0);
    vec4 col = mix(mix(bottom, vec4(1.0), 0.5), bottom, y);

    vec2 half_size = 0.5 * px_size;
    vec2 q = abs(px - half_size) - half_size + radius;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    float inside = 1.0 - smoothstep(-0.5, 0.5, d);
    float border = smoothstep(-border_width - 0.5, -border_width + 0.5, d);
    col = mix(col, border_color, border) * inside;
    fragColor = col * qt_Opacity;
}
