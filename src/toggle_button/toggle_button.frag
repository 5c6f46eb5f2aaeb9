#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
// The whole switch in one quad: outline ring, track inside in bg_color and
// the knob, all from signed distances measured in widths of the quad so that
// circles stay round. Colours arrive premultiplied.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 px_size;
    float open;
    float hover;
    vec4 border_color_off;
    vec4 border_color_on;
    vec4 switch_color_off;
    vec4 switch_color_on;
    vec4 bg_color;
};

void main() {
    vec2 scale = vec2(1.0, px_size.y / px_size.x);
    float m = min(scale.x, scale.y);
    vec2 p = (qt_TexCoord0 - 0.5) * scale + 0.5;

    vec2 track = vec2(0.9) * scale;
    float r = 0.4 * m;
    vec2 q = abs(p - vec2(0.5)) - track * 0.5 + r;
    float d_track = length(max(q, 0.0)) - r;

    vec2 knob_centre = vec2(mix(0.32, 0.68, open), 0.5);
    float d_knob = length(p - knob_centre) - r;

    float b = 0.04 * m;
    float e = 0.005 * m;
    float in_border = smoothstep(-e, e, b - d_track);
    float in_track = smoothstep(-e, e, -d_track);
    float in_knob = smoothstep(-e, e, -d_knob);

    vec4 white = vec4(1.0);
    vec4 outline = mix(border_color_off, border_color_on, open);
    outline = mix(outline, mix(outline, white, 0.5), hover);
    vec4 knob = mix(switch_color_off, switch_color_on, open);
    knob = mix(knob, mix(knob, white, 0.5), hover);

    vec4 col;
    if (in_knob > 0.0) {
        col = mix(bg_color, knob, in_knob);
    } else if (in_track > 0.0) {
        col = mix(outline, bg_color, in_track);
    } else if (in_border > 0.0) {
        col = mix(bg_color, outline, in_border);
    } else {
        col = bg_color;
    }
    fragColor = col * qt_Opacity;
}
