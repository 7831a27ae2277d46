#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace velmora
{
// The hidden mini game: a paddle, a ball and six rows of bricks, on its own 16 ms timer.
// Its state, the best score included, lasts as long as the editor; nothing is stored.
class BrickBreaker : public juce::Component,
                     private juce::Timer
{
public:
    struct Brick
    {
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
        int row = 0;
        int hitsLeft = 1;
    };

    BrickBreaker();
    ~BrickBreaker() override;

    // Shows the intro screen in front, with the keyboard focus.
    void showIntro();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    std::function<void()> onClose;

private:
    void timerCallback() override;
    // One tick of play over dt seconds (already clamped).
    void advance (float dt);
    // One sub-step of the ball; false when the ball came to rest or the game ended.
    bool moveBall (float dt);
    void updateGeometry();
    void placePaddle();
    void restBall();
    float baseSpeed() const;
    float paddleTop() const;
    void buildBricks();
    void startNewGame();
    void launchBall();
    void clearLevel();

    juce::TextButton closeButton;
    juce::Rectangle<float> area;
    std::vector<Brick> bricks;
    float paddleX = 0.0f;
    float paddleTargetX = 0.0f;
    float paddleWidth = 80.0f, paddleHeight = 10.0f;
    float ballX = 0.0f, ballY = 0.0f;
    float ballVX = 0.0f, ballVY = 0.0f;
    float ballRadius = 6.0f;
    float ballSpeed = 0.0f;
    bool ballOnPaddle = true;
    int score = 0;
    int best = 0;
    int ballsLeft = 3;
    int level = 1;
    bool gameOver = false;
    bool intro = false;
    double lastTickMs = 0.0;
    float levelBannerSeconds = 0.0f;

    friend struct BrickBreakerTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrickBreaker)
};
} // namespace velmora
