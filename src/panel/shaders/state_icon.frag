#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// A disc with a diagonal cross; gray pulls both colours half-way to white.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    vec4 disc_color;
    vec4 cross_color;
    float gray;
};

float sd_segment(vec2 p, vec2 a, vec2 b) {
    vec2 pa = p - a;
    vec2 ba = b - a;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h);
}

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    vec4 white = vec4(1.0);
    float disc = 1.0 - smoothstep(-0.5, 0.5, length(px - 0.5 * px_size) - 0.5 * px_size.x);
    vec4 col = mix(disc_color, white, 0.5 * gray) * disc;

    float d = min(sd_segment(px, vec2(0.3, 0.3) * px_size, vec2(0.7, 0.7) * px_size),
                  sd_segment(px, vec2(0.3, 0.7) * px_size, vec2(0.7, 0.3) * px_size));
    float stroke = 1.0 - smoothstep(0.5, 1.5, d); // 2 px wide
    col = mix(col, mix(cross_color, white, 0.5 * gray), stroke);
    fragColor = col * qt_Opacity;
}
