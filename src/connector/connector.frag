#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// Three dots on one sine wave, sampled at phases 0, phase_offset and twice it.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    float time;
    vec4 color;
    float freq;
    float phase_offset;
    float dot_radius;
};

float dot_cover(vec2 px, vec2 centre) {
    return 1.0 - smoothstep(dot_radius - 0.5, dot_radius + 0.5, length(px - centre));
}

void main() {
    vec2 px = qt_TexCoord0 * px_size;
    float amp = 0.22 * px_size.y;
    float c = 0.5 * px_size.y;
    float cover = max(dot_cover(px, vec2(0.25 * px_size.x, c + amp * sin(time * freq))),
                  max(dot_cover(px, vec2(0.5 * px_size.x, c + amp * sin(time * freq + phase_offset))),
                      dot_cover(px, vec2(0.75 * px_size.x, c + amp * sin(time * freq + 2.0 * phase_offset)))));
    fragColor = color * cover * qt_Opacity;
}
