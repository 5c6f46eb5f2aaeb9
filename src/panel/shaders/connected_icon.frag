#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// A green disc with a white check mark.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
};

float sd_segment(vec2 p, vec2 a, vec2 b) {
    vec2 pa = p - a;
    vec2 ba = b - a;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h);
}

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    float disc = 1.0 - smoothstep(-0.5, 0.5, length(px - 0.5 * px_size) - 0.5 * px_size.x);
    vec4 col = vec4(0.0, 1.0, 0.0, 1.0) * disc;
    float d = min(sd_segment(px, vec2(0.35, 0.5) * px_size, vec2(0.45, 0.65) * px_size),
                  sd_segment(px, vec2(0.45, 0.65) * px_size, vec2(0.7, 0.4) * px_size));
    float stroke = 1.0 - smoothstep(0.5, 1.5, d);
    col = mix(col, vec4(1.0), stroke);
    fragColor = col * qt_Opacity;
}
